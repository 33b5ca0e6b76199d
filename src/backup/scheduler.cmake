# scheduler files
