# viewer benchmark
