# scheduler tests
