# restore tests
