// The application data folder ("net.ternwick.pellmora" in the user's data folder). It is asked
// for anew on every call and never created here: writers create it on their first write.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

namespace pel {

inline constexpr const char* kAppIdentifier = "net.ternwick.pellmora";

// Throws other "app data folder: {}" when the folder cannot be worked out.
std::filesystem::path app_data_dir();

// Replaces the resolver (tests make it fail); the returned guard puts the old one back.
using AppDataResolver = std::function<std::filesystem::path()>;
class ScopedAppDataResolver {
 public:
  explicit ScopedAppDataResolver(AppDataResolver resolver);
  ~ScopedAppDataResolver();
  ScopedAppDataResolver(const ScopedAppDataResolver&) = delete;
  ScopedAppDataResolver& operator=(const ScopedAppDataResolver&) = delete;

 private:
  AppDataResolver previous_;
};

// Creates the folder and its missing parents; succeeds when it is already a folder.
void ensure_dir(const std::filesystem::path& folder);

}  // namespace pel
