# run tests
