# compressor benchmark
