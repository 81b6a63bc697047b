// The page the browser shows when it comes back to the program: one line of HTML in the
// language in force, no script, the logo inline.
#include <string>

#include "account/loopback/login_logo.h"
#include "account/loopback/loopback.h"
#include "lib/language.h"
#include "util/base64.h"

namespace pel {

namespace {

// The adjacent literals join into one string, which goes into the page's style element as it
// stands. The font name inside it uses single quotes, so the C++ literals need no escapes.
const char* const kStyle =
    "body{font-family:system-ui,-apple-system,'Segoe UI',sans-serif;background:#0b1020;"
    "color:#e6e9f2;display:flex;align-items:center;justify-content:center;min-height:100vh;"
    "margin:0}main{max-width:28rem;padding:2rem;text-align:center}.brand{display:inline-flex;"
    "align-items:center;gap:.6rem;font-weight:600;font-size:1.1rem;letter-spacing:.01em;"
    "margin-bottom:1.5rem}.brand img{width:40px;height:40px;border-radius:10px}h1{font-size:"
    "1.5rem;margin:0 0 .75rem}p{color:#9aa3b8;line-height:1.5;margin:0}.by{margin-top:2rem;"
    "font-size:.8rem;color:#5d6780}";

struct PageText {
  const char* title;
  const char* text;
};

// Both pointers refer to string literals, so the returned struct stays valid for the whole run.
// The texts go into the HTML unescaped: a new one must not contain a raw "<" or "&".
PageText page_text(LoginOutcome outcome, bool english) {
  switch (outcome) {
    case LoginOutcome::signedIn:
      return english ? PageText{"You're signed in",
                                "Return to Pellmora \u2014 sign-in finishes automatically. You "
                                "can close this tab."}
                     : PageText{"Готово",
                                "Вернитесь в Pellmora \u2014 вход завершится автоматически. "
                                "Эту вкладку можно закрыть."};
    case LoginOutcome::cancelled:
      return english ? PageText{"Sign-in cancelled",
                                "Pellmora did not get access to your account. You can close "
                                "this tab."}
                     : PageText{"Вход отменён",
                                "Pellmora не получил доступ к аккаунту. Эту вкладку можно "
                                "закрыть."};
    // Leaves the switch for the shared return below, so a value outside the enumerators also gets
    // the failure page. Without a default label the compiler can warn about an outcome that was
    // added but not handled.
    case LoginOutcome::failed:
      break;
  }
  return english ? PageText{"Sign-in failed", "Return to Pellmora and try to sign in again."}
                 : PageText{"Вход не выполнен", "Вернитесь в Pellmora и попробуйте войти ещё раз."};
}

}  // namespace

const std::string& login_logo_data_url() {
  // A function-local static is initialised once even when threads race to it, and the returned
  // reference outlives each page built from it. The view is given the array's size because PNG
  // data contains zero bytes, which would end a C string early.
  static const std::string url =
      "data:image/png;base64," +
      base64_encode(
          std::string_view(reinterpret_cast<const char*>(kLoginLogoPng), kLoginLogoPng_size));
  return url;
}

std::string login_result_page(LoginOutcome outcome) {
  // Read once, so the lang attribute and the texts agree even if the language changes while the
  // page is being built.
  const bool english = messages_in_english();
  const PageText text = page_text(outcome, english);
  std::string page = "<!doctype html><html lang=\"";
  page += english ? "en" : "ru";
  page +=
      "\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" "
      "content=\"width=device-width,initial-scale=1\"><title>Pellmora</title><style>";
  page += kStyle;
  page += "</style></head><body><main><div class=\"brand\"><img src=\"";
  page += login_logo_data_url();
  page += "\" alt=\"\"><span>Pellmora</span></div><h1>";
  page += text.title;
  page += "</h1><p>";
  page += text.text;
  page += "</p><p class=\"by\">Ternwick</p></main></body></html>";
  return page;
}

}  // namespace pel
