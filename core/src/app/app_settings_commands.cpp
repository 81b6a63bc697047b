// The interface's commands for the app settings and the language it shows. Changing these
// settings never wakes the sync engine: the file is local to this computer.
#include "lib/language.h"
#include "stores/app_settings.h"
#include "stores/store_command.h"
#include "util/app_error.h"
#include "util/text_checks.h"

namespace pel {

namespace {

asio::awaitable<ojson> app_settings_get(Invocation& call) {
  auto job = [store = app_settings_store(call.app().places().app_data())] { return store.read(); };
  auto stored = co_await run_store_work(call, StoreWork::read, std::move(job));
  co_return stored.settings.to_json();
}

asio::awaitable<ojson> app_settings_set(Invocation& call) {
  auto job = [given = call.get<AppSettings>("settings"),
              store = app_settings_store(call.app().places().app_data())] {
    return app_settings_replace(store, given);
  };
  auto saved = co_await run_store_work(call, StoreWork::local_change, std::move(job));
  if (auto chosen = parse_locale(saved.locale)) set_messages_in_english(*chosen == Locale::english);
  co_return saved.to_json();
}

asio::awaitable<ojson> app_set_locale(Invocation& call) {
  auto locale = parse_locale(trim_white_space(call.get<std::string>("locale")));
  if (!locale) throw AppError::invalid("locale: ru or en");
  // The interface already shows this language: texts made from now on follow it, whether or
  // not it can be remembered for the next start.
  set_messages_in_english(*locale == Locale::english);
  auto job = [locale = *locale, store = app_settings_store(call.app().places().app_data())] {
    app_settings_store_active_locale(store, locale);
  };
  co_await run_store_work(call, StoreWork::local_change, std::move(job));
  co_return nullptr;
}

}  // namespace

void register_app_settings_commands(CommandRegistry& registry) {
  // Both changes rewrite the one settings file: the last one the page sent stays.
  registry.add(task_command("app_settings_get", answers("AppSettings"), app_settings_get));
  registry.add(task_command("app_settings_set",
                            takes(arg<AppSettings>("settings", "AppSettings"))
                                .answers("AppSettings")
                                .changing(CallState::appSettings),
                            app_settings_set));
  registry.add(task_command("app_set_locale",
                            takes(arg<std::string>("locale")).changing(CallState::appSettings),
                            app_set_locale));
}

}  // namespace pel
