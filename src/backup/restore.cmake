# restore files
