#include "platform/neutrallocale.h"

#include <QtGlobal>

#ifdef Q_OS_WIN
#include <locale.h>
#else
#include <clocale>
#include <locale.h>
#endif

namespace morvane::platform {

#ifdef Q_OS_WIN
// The Windows C runtime starts in the "C" locale and Qt never changes it; the
// system's ODBC driver manager compares keywords without the C library.
NeutralLocale::NeutralLocale() = default;
NeutralLocale::~NeutralLocale() = default;
#else
namespace {
locale_t neutral() {
    // Made once and never freed: every thread may be using it.
    static const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t(0));
    return c;
}
}  // namespace

NeutralLocale::NeutralLocale() {
    if (const locale_t c = neutral()) previous_ = uselocale(c);
}

NeutralLocale::~NeutralLocale() {
    if (previous_) uselocale(static_cast<locale_t>(previous_));
}
#endif

}  // namespace morvane::platform
