#pragma once
// Translations and currency: every visible text of the working program is looked up with
// t(key, fallback, params) (current language, then English, then the fallback, then the key)
// and every amount is shown with format_currency.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace torva {

inline constexpr const char* DEFAULT_LANGUAGE = "sr";
inline constexpr const char* DEFAULT_CURRENCY = "RSD";

// The five languages, in the order of the settings tab: code and display name.
const std::vector<std::pair<std::string, std::string>>& supported_languages();
// The currency symbols of format_currency, in their order (code, symbol).
const std::vector<std::pair<std::string, std::string>>& currency_symbols();

// A named parameter of a text: a whole number, a real number or a text.
class TArg {
public:
    TArg(int v) : v_(static_cast<long long>(v)) {}
    TArg(long v) : v_(static_cast<long long>(v)) {}
    TArg(long long v) : v_(v) {}
    TArg(unsigned v) : v_(static_cast<long long>(v)) {}
    TArg(unsigned long v) : v_(static_cast<long long>(v)) {}
    TArg(double v) : v_(v) {}
    TArg(const char* v) : v_(std::string(v)) {}
    TArg(std::string v) : v_(std::move(v)) {}
    TArg(std::string_view v) : v_(std::string(v)) {}
    const std::variant<long long, double, std::string>& raw() const { return v_; }

private:
    std::variant<long long, double, std::string> v_;
};
using TParams = std::vector<std::pair<std::string, TArg>>;

// The text of `key`, placeholders filled from `params`. Never throws: a failed filling gives
// the text unfilled.
std::string t(std::string_view key, std::string_view fallback = {}, const TParams& params = {});
// The one list-valued entry (column captions); none when the key holds no list.
std::optional<std::vector<std::string>> t_list(std::string_view key);

// Fills "{name}" and "{name:spec}" placeholders (specs such as ".2f", "02d", ",.0f");
// "{{" and "}}" stand for braces. Returns none when the filling fails.
std::optional<std::string> format_named(std::string_view text, const TParams& params);

void set_language(std::string_view lang_code);
std::string get_language();
void set_currency(std::string_view code);
std::string get_currency();

// The amount in the current currency: symbol, then the amount with "," groups, "." point and
// two decimals ($-1,234.50); a code without a symbol follows the amount (1,234.50 XYZ).
std::string format_currency(double amount);

}  // namespace torva
