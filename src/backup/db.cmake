# db files
