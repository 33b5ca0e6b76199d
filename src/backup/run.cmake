# run files
