/*
 * Covers the preparation of the main window at setup and the translation of drag-and-drop data for
 * the page. A fake window returns preset answers and records the resizable changes asked of it, so
 * the cases can compare the exact sequence of calls. The drag-and-drop cases call plain functions
 * and compare their JSON text or path lists.
 */
#include "lib/window_prepare.h"

#include <gtest/gtest.h>

#include "api/api_client.h"
#include "host/drag_drop.h"
#include "support/test_app.h"

namespace pel {
namespace {

// A window whose answers a case sets, recording every change asked of it.
struct FakeWindow : HostWindow {
  // An empty optional stands for a query that failed, which is different from an answer of false.
  std::optional<bool> decorated;
  std::optional<bool> resizable;
  bool setter_works = true;
  std::vector<bool> set_calls;
  std::function<void(WindowEvent)> handler;

  std::optional<bool> is_decorated() override { return decorated; }
  std::optional<bool> is_resizable() override { return resizable; }
  bool set_resizable(bool value) override {
    // Recorded before the result is returned, so a call that reports failure still shows up in the
    // list.
    set_calls.push_back(value);
    return setter_works;
  }
  void set_event_handler(std::function<void(WindowEvent)> h) override { handler = std::move(h); }
};

TEST(WindowPrepare, OnlyAnUndecoratedResizableWindowIsMadeResizableAgain) {
  struct Case {
    const char* label;
    std::optional<bool> decorated, resizable;
    bool recreate;
    bool setter_works;
    // The values passed to set_resizable, in order. Without recreate a single true is enough; with
    // it the window is switched off and on again, giving {false, true}. An empty list means the
    // window must be left alone, as happens when either query gives no answer.
    std::vector<bool> expected;
  } cases[] = {
      {"frameless, resizable", false, true, false, true, {true}},
      {"frameless, resizable, recreate", false, true, true, true, {false, true}},
      {"a failed first setter does not stop the second", false, true, true, false, {false, true}},
      {"decorated", true, true, true, true, {}},
      {"fixed size", false, false, true, true, {}},
      {"decoration query fails", std::nullopt, true, true, true, {}},
      {"resizable query fails", false, std::nullopt, true, true, {}},
  };
  for (const auto& c : cases) {
    FakeWindow window;
    window.decorated = c.decorated;
    window.resizable = c.resizable;
    window.setter_works = c.setter_works;
    window_prepare(window, c.recreate);
    EXPECT_EQ(window.set_calls, c.expected) << c.label;
  }
}

TEST(WindowPrepare, SetupPreparesTheMainWindowAndInstallsItsHandler) {
  test::TestApp app(false);
  auto window = std::make_shared<FakeWindow>();
  window->decorated = false;
  window->resizable = true;
  app.host().set_window("main", window);
  setup(app.app());
  EXPECT_EQ(window->set_calls, std::vector<bool>{true});
  ASSERT_TRUE(window->handler);
  window->handler(WindowEvent::destroyed);  // must be safe to deliver

  // Without a window labelled "main", setup still finishes.
  test::TestApp bare(false);
  // The same window is reused under another label, so its call list staying at one entry shows
  // that setup looks the window up by the name "main".
  bare.host().set_window("other", window);
  setup(bare.app());
  EXPECT_EQ(window->set_calls, std::vector<bool>{true});
  EXPECT_TRUE(bare.app().states().try_get<ApiClient>() != nullptr);
}

TEST(DragDrop, NoticesCarryPhysicalPositionsAndPathsOnEnterAndDrop) {
  std::vector<std::string> paths{"/tmp/a b.txt", "/home/u/ü"};
  // The last argument is the scale that turns logical into physical positions: 10 and 20.5 at
  // scale 2 become 20.0 and 41.0. The paths are passed in every phase, but over and leave omit
  // them, and leave omits the position too.
  auto enter = drag_drop_message(DragPhase::enter, paths, 10, 20.5, 2);
  EXPECT_EQ(
      enter.dump(),
      R"({"type":"enter","paths":["/tmp/a b.txt","/home/u/ü"],"position":{"x":20.0,"y":41.0}})");
  auto over = drag_drop_message(DragPhase::over, paths, 3, 4, 1);
  EXPECT_EQ(over.dump(), R"({"type":"over","position":{"x":3.0,"y":4.0}})");
  auto drop = drag_drop_message(DragPhase::drop, paths, 1, 1, 1);
  EXPECT_EQ(drop["paths"].size(), 2u);
  EXPECT_EQ(drag_drop_message(DragPhase::leave, paths, 1, 1, 1).dump(), R"({"type":"leave"})");
}

TEST(DragDrop, UriListsGiveLocalPathsOnly) {
  EXPECT_EQ(
      paths_from_uri_list("# comment\r\nfile:///tmp/a%20b.txt\r\nhttps://example.invalid/x\r\n"
                          "file:///home/u/%C3%BC\r\n"),
      (std::vector<std::string>{"/tmp/a b.txt", "/home/u/ü"}));
  EXPECT_TRUE(paths_from_uri_list("").empty());
}

}  // namespace
}  // namespace pel
