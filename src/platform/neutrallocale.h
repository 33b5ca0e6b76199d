#pragma once

namespace morvane::platform {

// For the length of its scope, the calling thread compares, folds and parses
// text as the "C" locale does, whatever the user's locale is. The ODBC driver
// manager and the driver match their keywords with strcasecmp, which under a
// Turkish locale folds 'I' and 'i' apart ("Driver" is not "DRIVER" there), and
// parse numbers with the C library; neither was written for a locale other
// than C. Only this thread is affected, so the window and the other workers
// keep the user's locale. Nests.
class NeutralLocale {
public:
    NeutralLocale();
    ~NeutralLocale();
    NeutralLocale(const NeutralLocale&) = delete;
    NeutralLocale& operator=(const NeutralLocale&) = delete;

private:
    void* previous_ = nullptr;
};

}  // namespace morvane::platform
