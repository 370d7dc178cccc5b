#pragma once
// Test support: a comma-decimal numeric locale set for the process for a scope, as Qt's
// application sets LC_NUMERIC from LANG when it is made (the programs' users run sr_RS.UTF-8).
// ./test.sh generates sr_RS.UTF-8 and fr_FR.UTF-8 where it may; without either, available()
// is false and the test skips with kNoCommaLocale.
#include <clocale>
#include <langinfo.h>
#include <locale.h>

#include <cstring>
#include <optional>
#include <string>

namespace torva::testing {

inline constexpr const char* kNoCommaLocale =
    "no comma-decimal locale is installed (sr_RS.UTF-8 or fr_FR.UTF-8; ./test.sh generates them as root)";

// The first installed locale whose decimal point is ",", for LANG of a child process too.
inline std::optional<std::string> comma_locale_name() {
    for (const char* name : {"sr_RS.UTF-8", "fr_FR.UTF-8", "de_DE.UTF-8"}) {
        locale_t l = ::newlocale(LC_NUMERIC_MASK, name, locale_t(0));
        if (!l) continue;
        const bool comma = std::strcmp(::nl_langinfo_l(RADIXCHAR, l), ",") == 0;
        ::freelocale(l);
        if (comma) return std::string(name);
    }
    return std::nullopt;
}

class CommaLocale {
public:
    CommaLocale() : previous_(std::setlocale(LC_NUMERIC, nullptr)) {
        if (auto name = comma_locale_name(); name && std::setlocale(LC_NUMERIC, name->c_str())) name_ = *name;
    }
    ~CommaLocale() { std::setlocale(LC_NUMERIC, previous_.c_str()); }
    CommaLocale(const CommaLocale&) = delete;
    CommaLocale& operator=(const CommaLocale&) = delete;

    bool available() const { return !name_.empty(); }
    const std::string& name() const { return name_; }

private:
    std::string previous_;
    std::string name_;
};

}  // namespace torva::testing
