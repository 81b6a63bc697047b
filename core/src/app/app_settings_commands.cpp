// The interface's commands for the app settings and the language it shows. Changing these
// settings never wakes the sync engine: the file is local to this computer.
#include "lib/dispatcher.h"
#include "lib/language.h"
#include "stores/app_settings.h"
#include "util/app_error.h"
#include "util/runtime.h"
#include "util/text_checks.h"

namespace pel {

namespace {

asio::awaitable<ojson> app_settings_get(Invocation& call) {
  auto app_data = call.app().places().app_data();
  // The job is named, not a temporary inside the co_await: g++ 12 can destroy such a temporary
  // twice once the coroutine resumes on another thread.
  auto job = [app_data] { return app_settings_read(app_data); };
  auto loaded = co_await run_blocking(std::move(job));
  co_return loaded.settings.to_json();
}

asio::awaitable<ojson> app_settings_set(Invocation& call) {
  auto given = call.arg<AppSettings>("settings");
  auto app_data = call.app().places().app_data();
  auto job = [app_data, given] { return app_settings_replace(app_data, given); };
  auto saved = co_await run_blocking(std::move(job));
  if (auto chosen = parse_locale(saved.locale)) set_messages_in_english(*chosen == Locale::english);
  co_return saved.to_json();
}

asio::awaitable<ojson> app_set_locale(Invocation& call) {
  auto locale = parse_locale(trim_white_space(call.arg<std::string>("locale")));
  if (!locale) throw AppError::invalid("locale: ru or en");
  // The interface already shows this language: texts made from now on follow it, whether or
  // not it can be remembered for the next start.
  set_messages_in_english(*locale == Locale::english);
  auto app_data = call.app().places().app_data();
  auto job = [app_data, locale] { app_settings_store_active_locale(app_data, *locale); };
  co_await run_blocking(std::move(job));
  co_return nullptr;
}

}  // namespace

void register_app_settings_commands(CommandRegistry& registry) {
  registry.add(task_command("app_settings_get", app_settings_get));
  registry.add(task_command("app_settings_set", app_settings_set));
  registry.add(task_command("app_set_locale", app_set_locale));
}

}  // namespace pel
