// The window host's panel views on a virtual display (scripts/window-test-env), loading pages of
// the fake service on 127.0.0.1: the handlers see loads, titles, refused navigations, new-window
// requests and downloads, and a panel window reports its end. The test's navigation rule lets
// only the fake's origin load, so the view never reaches beyond this machine. The host's views
// and its main window are let go of on the main thread, whichever thread held them last.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/mman.h>

#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include "host/gtk/gtk_panel_host.h"
#include "host/gtk/main_thread.h"
#include "host/gtk/main_window.h"
#include "support/fake_service.h"
#include "support/test_app.h"
#include "window/linger_after_post.h"

namespace pel::gtk {
namespace {

using namespace std::chrono_literals;

// Runs the GTK main loop on this thread until `done` holds or the generous limit passes.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// Calls the host from another thread, as the core's blocking pool does, pumping meanwhile.
template <class F>
auto off_main(F work) {
  auto result = std::async(std::launch::async, std::move(work));
  EXPECT_TRUE(pump_until([&] { return result.wait_for(0ms) == std::future_status::ready; }));
  return result.get();
}

struct Recorder {
  std::mutex lock;
  std::vector<std::string> navigations, main_frame, new_windows, downloads, finished, titles, seen;
  std::vector<WindowEvent> window_events;

  template <class T>
  std::vector<T> read(std::vector<T>& list) {
    std::lock_guard guard(lock);
    return list;
  }
  bool has(std::vector<std::string>& list, const std::string& value) {
    std::lock_guard guard(lock);
    return std::find(list.begin(), list.end(), value) != list.end();
  }
};

class GtkPanelViews : public ::testing::Test {
 protected:
  void SetUp() override {
    service.route("GET", "/page", [this](const test::FakeRequest&) {
      return test::FakeResponse::text(200, page(), "text/html");
    });
    service.route("GET", "/seen", [this](const test::FakeRequest& request) {
      std::lock_guard guard(recorder.lock);
      recorder.seen.push_back(request.target);
      return test::FakeResponse::text(204, "");
    });
    service.route("GET", "/framed", [this](const test::FakeRequest& request) {
      std::lock_guard guard(recorder.lock);
      recorder.seen.push_back(request.target);
      return test::FakeResponse::text(200, "<!doctype html><title>Framed</title>", "text/html");
    });
    service.route("GET", "/with-frame", [this](const test::FakeRequest&) {
      return test::FakeResponse::text(
          200, "<!doctype html><title>With frame</title><iframe src='" + framed() + "'></iframe>",
          "text/html");
    });
    service.route("GET", "/report.csv", [](const test::FakeRequest&) {
      auto response = test::FakeResponse::text(200, "a,b\n", "text/csv");
      response.headers.push_back({"Content-Disposition", "attachment; filename=report.csv"});
      return response;
    });
  }

  // Another origin of the same fake service.
  std::string framed() const {
    return "http://localhost:" + std::to_string(service.port()) + "/framed";
  }

  std::string page() const {
    return "<!doctype html><title>Panel page</title><body style='background:#0a7'>panel</body>";
  }

  PanelHandlers handlers() {
    PanelHandlers out;
    const std::string origin = service.base_url() + "/";
    // Like the captcha's frames: this page may load in a frame, never as the view's page.
    const std::string frame_only = framed();
    out.navigation = [this, origin, frame_only](const std::string& url, PanelFrame frame) {
      std::lock_guard guard(recorder.lock);
      recorder.navigations.push_back(url);
      if (frame == PanelFrame::mainFrame) recorder.main_frame.push_back(url);
      if (url == frame_only) return frame == PanelFrame::anyFrame;
      return url.starts_with(origin) || url == "about:blank";
    };
    out.new_window = [this](const std::string& url) {
      std::lock_guard guard(recorder.lock);
      recorder.new_windows.push_back(url);
    };
    out.download = [this](const std::string& url) {
      std::lock_guard guard(recorder.lock);
      recorder.downloads.push_back(url);
      return false;
    };
    out.page_load = [this](PanelLoadEvent event, const std::string& url) {
      std::lock_guard guard(recorder.lock);
      if (event == PanelLoadEvent::finished) recorder.finished.push_back(url);
    };
    out.title = [this](const std::string& title) {
      std::lock_guard guard(recorder.lock);
      recorder.titles.push_back(title);
    };
    return out;
  }

  test::FakeService service;
  Recorder recorder;
  GtkPanelHost host{[] { return nullptr; }, [] { return nullptr; }};
};

GtkWindow* window_titled(const std::string& title) {
  GList* all = gtk_window_list_toplevels();
  GtkWindow* found = nullptr;
  for (GList* item = all; item; item = item->next) {
    const gchar* own = gtk_window_get_title(GTK_WINDOW(item->data));
    if (own && title == own) found = GTK_WINDOW(item->data);
  }
  g_list_free(all);
  return found;
}

TEST_F(GtkPanelViews, AWindowShowsTheServicePageAndKeepsEverythingElseOut) {
  const std::string url = service.base_url() + "/page";
  PanelWindowOptions options{"platform-window-1", "Ternwick", 1200, 800};
  auto view = off_main([&] {
    return host.open_window(options, url, handlers(), [this](WindowEvent event) {
      std::lock_guard guard(recorder.lock);
      recorder.window_events.push_back(event);
    });
  });
  ASSERT_TRUE(pump_until([&] { return recorder.has(recorder.finished, url); }));
  ASSERT_TRUE(pump_until([&] { return recorder.has(recorder.titles, "Panel page"); }));
  GtkWindow* window = window_titled("Ternwick");
  ASSERT_NE(window, nullptr);
  gint width = 0, height = 0;
  gtk_window_get_default_size(window, &width, &height);
  EXPECT_EQ(width, 1200);
  EXPECT_EQ(height, 800);

  // A second view under the same label is refused as a clash.
  try {
    off_main([&] { return host.open_window(options, url, handlers(), {}); });
    ADD_FAILURE() << "a second window opened";
  } catch (const PanelHostError& e) {
    EXPECT_EQ(e.kind(), PanelHostError::Kind::labelTaken);
  }

  // Another origin (same port, another host name) is refused; the page stays.
  const std::string elsewhere = "http://localhost:" + std::to_string(service.port()) + "/x";
  off_main([&] { view->run_script("location.href = '" + elsewhere + "'"); });
  ASSERT_TRUE(pump_until([&] { return recorder.has(recorder.navigations, elsewhere); }));
  const std::string popup = service.base_url() + "/page?popup";
  off_main([&] { view->run_script("window.open('" + popup + "')"); });
  ASSERT_TRUE(pump_until([&] { return recorder.has(recorder.new_windows, popup); }));
  const std::string report = service.base_url() + "/report.csv";
  off_main([&] { view->navigate(report); });
  ASSERT_TRUE(pump_until([&] { return recorder.has(recorder.downloads, report); }));
  EXPECT_EQ(off_main([&] { return view->current_url(); }), url);
  EXPECT_EQ(window_titled("Ternwick"), window) << "no window of its own for the popup";

  // A frame-only page loads inside a page of the service, but as the view's own page it is
  // stopped when its load starts, and the page stays.
  const std::string with_frame = service.base_url() + "/with-frame";
  off_main([&] { view->navigate(with_frame); });
  ASSERT_TRUE(pump_until([&] { return recorder.has(recorder.seen, "/framed"); }));
  ASSERT_TRUE(pump_until([&] { return recorder.has(recorder.finished, with_frame); }));
  EXPECT_FALSE(recorder.has(recorder.main_frame, framed())) << "the frame counted as the page";
  off_main([&] { view->run_script("location.href = '" + framed() + "'"); });
  ASSERT_TRUE(pump_until([&] { return recorder.has(recorder.main_frame, framed()); }))
      << ::testing::PrintToString(recorder.read(recorder.main_frame))
      << ::testing::PrintToString(recorder.read(recorder.navigations))
      << ::testing::PrintToString(recorder.read(recorder.finished));
  ASSERT_TRUE(
      pump_until([&] { return off_main([&] { return view->current_url(); }) == with_frame; }));
  EXPECT_FALSE(recorder.has(recorder.finished, framed()));
  {
    std::lock_guard guard(recorder.lock);
    recorder.seen.clear();
  }

  // The service's page finds no way to the core: no message handler, no bridge object. When the
  // refused load had committed, the view is still going back to the page before it (whose frame
  // asks for /framed again), and that can drop the script or its request: the page is asked
  // again until an answer comes.
  const auto answers = [&] {
    std::vector<std::string> found;
    for (std::string& seen : recorder.read(recorder.seen)) {
      if (seen.starts_with("/seen?")) found.push_back(std::move(seen));
    }
    return found;
  };
  ASSERT_TRUE(pump_until([&] {
    off_main([&] {
      view->run_script(
          "fetch('/seen?' + [typeof window.webkit?.messageHandlers?.pellmora,"
          " typeof window.__PELLMORA__, typeof window.__PELLMORA_HOST__].join(','))");
    });
    return pump_until([&] { return !answers().empty(); }, 2s);
  }));
  for (const std::string& answer : answers()) {
    EXPECT_EQ(answer, "/seen?undefined,undefined,undefined");
  }

  // Closing destroys the window and reports it once; later waiting calls fail.
  view->close();
  ASSERT_TRUE(pump_until([&] { return !recorder.read(recorder.window_events).empty(); }));
  EXPECT_EQ(recorder.read(recorder.window_events),
            std::vector<WindowEvent>{WindowEvent::destroyed});
  EXPECT_THROW(off_main([&] { view->reload(); }), PanelHostError);
}

// One application for the whole run: GTK registers a second one on the bus with a critical
// warning and no application, even after the first is let go of.
GtkApplication* test_application() {
  static GtkApplication* application = [] {
    GtkApplication* made =
        gtk_application_new("net.ternwick.pellmora.paneltest", G_APPLICATION_NON_UNIQUE);
    g_application_register(G_APPLICATION(made), nullptr, nullptr);
    return made;
  }();
  return application;
}

// The main window the child views go into, showing no page of its own here.
struct MainWindowFixture {
  MainWindowFixture() {
    auto channels = std::make_shared<ChannelHub>([] {}, [](std::string) {});
    window = MainWindow::create(test_application(), context, "key", dispatcher, channels, {});
  }
  test::TestApp app{false};
  Dispatcher dispatcher{app.app(), CommandRegistry{}};
  AppContext context;
  std::shared_ptr<MainWindow> window;
};

TEST_F(GtkPanelViews, AChildViewLiesOverTheMainPageAtItsBoundsAndOneLabelHoldsOneView) {
  MainWindowFixture main;
  GtkPanelHost embedding{[] { return nullptr; }, [&] { return main.window; }};
  const std::string url = service.base_url() + "/page";
  auto view = off_main([&] {
    return embedding.open_child("main", "platform", url, {10, 20, 300, 200}, handlers());
  });
  ASSERT_TRUE(pump_until([&] { return recorder.has(recorder.finished, url); }));
  GtkWidget* child = nullptr;
  ASSERT_TRUE(pump_until([&] {
    GtkWindow* top = window_titled("Pellmora");
    if (!top) return false;
    GtkWidget* overlay = gtk_bin_get_child(GTK_BIN(top));
    GList* children = gtk_container_get_children(GTK_CONTAINER(overlay));
    child = g_list_length(children) == 2 ? GTK_WIDGET(g_list_last(children)->data) : nullptr;
    g_list_free(children);
    GtkAllocation at;
    if (child) gtk_widget_get_allocation(child, &at);
    return child && at.width == 300;
  }));
  // Where the child lies in the window, in logical pixels.
  auto placed = [&] {
    GtkAllocation at;
    gtk_widget_get_allocation(child, &at);
    gint x = -1, y = -1;
    gtk_widget_translate_coordinates(child, gtk_widget_get_toplevel(child), 0, 0, &x, &y);
    return std::vector<int>{x, y, at.width, at.height};
  };
  EXPECT_EQ(placed(), (std::vector<int>{10, 20, 300, 200}));

  view->set_bounds({40, 50, 120, 80});
  const std::vector<int> moved{40, 50, 120, 80};
  EXPECT_TRUE(pump_until([&] { return placed() == moved; }, 5s));
  EXPECT_EQ(placed(), moved);

  try {
    off_main([&] { return embedding.open_child("main", "platform", url, {}, handlers()); });
    ADD_FAILURE() << "a second child opened";
  } catch (const PanelHostError& e) {
    EXPECT_EQ(e.kind(), PanelHostError::Kind::labelTaken);
  }
  try {
    off_main([&] { return embedding.open_child("other", "platform-2", url, {}, handlers()); });
    ADD_FAILURE() << "a child opened in a window that does not exist";
  } catch (const PanelHostError& e) {
    EXPECT_EQ(e.kind(), PanelHostError::Kind::other);
  }

  // Closed, its label is free again.
  view->clear_browsing_data();
  view->close();
  EXPECT_TRUE(pump_until([&] {
    try {
      off_main([&] { view->reload(); });
      return false;
    } catch (const PanelHostError&) {
      return true;
    }
  }));
  auto again = off_main([&] {
    return embedding.open_child("main", "platform", url, {0, 0, 100, 100}, handlers());
  });
  EXPECT_TRUE(again);
  again->close();
}

// Where a GObject ends: its weak references are told on the thread that lets go of it last.
struct Release {
  std::mutex lock;
  std::optional<std::thread::id> thread;

  bool seen() {
    std::lock_guard guard(lock);
    return thread.has_value();
  }
  std::optional<std::thread::id> on() {
    std::lock_guard guard(lock);
    return thread;
  }
};

std::shared_ptr<Release> watch_release(gpointer object) {
  auto release = std::make_shared<Release>();
  g_object_weak_ref(
      G_OBJECT(object),
      [](gpointer data, GObject*) {
        std::unique_ptr<std::shared_ptr<Release>> owned(
            static_cast<std::shared_ptr<Release>*>(data));
        std::lock_guard guard((*owned)->lock);
        (*owned)->thread = std::this_thread::get_id();
      },
      new std::shared_ptr<Release>(release));
  return release;
}

WebKitWebView* view_of(GtkWindow* window) {
  return WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(window)));
}

// Runs `work` on a thread of its own and, once that thread has ended, makes its stack unreadable
// (the range stays reserved): whatever still points into the thread's frames then faults at once
// instead of reading what was left there.
void on_a_stack_that_goes(std::function<void()> work) {
  constexpr std::size_t size = 1 << 20;
  void* stack =
      mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  ASSERT_NE(stack, MAP_FAILED);
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstack(&attributes, stack, size);
  pthread_t thread;
  auto body = [](void* data) -> void* {
    (*static_cast<std::function<void()>*>(data))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attributes, body, &work), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
  mprotect(stack, size, PROT_NONE);
}

// A core task that held the last handle of a closed view ends on its own thread: the view's web
// context still goes on the main thread.
TEST_F(GtkPanelViews, TheLastHandleOfAClosedViewLetsItsContextGoOnTheMainThread) {
  const std::string url = service.base_url() + "/page";
  PanelWindowOptions options{"platform-window-1", "Ternwick", 400, 300};
  auto view = off_main([&] {
    return host.open_window(options, url, handlers(), [this](WindowEvent event) {
      std::lock_guard guard(recorder.lock);
      recorder.window_events.push_back(event);
    });
  });
  ASSERT_TRUE(pump_until([&] { return recorder.has(recorder.finished, url); }));
  GtkWindow* window = window_titled("Ternwick");
  ASSERT_NE(window, nullptr);
  auto context = watch_release(webkit_web_view_get_context(view_of(window)));

  view->close();
  ASSERT_TRUE(pump_until([&] { return !recorder.read(recorder.window_events).empty(); }));
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  ASSERT_FALSE(context->seen()) << "the handle no longer held the view's context";

  std::thread([held = std::move(view)]() mutable { held.reset(); }).join();
  ASSERT_TRUE(pump_until([&] { return context->seen(); }));
  EXPECT_EQ(context->on(), std::this_thread::get_id());
}

// Runs `work` as the thread that owns the main loop, as the loop's own handlers do: the host's
// calls then run at once instead of waiting for a pass of the loop.
template <class F>
auto as_main(F work) {
  EXPECT_TRUE(g_main_context_acquire(nullptr)) << "another thread owns the main loop";
  struct Release {
    ~Release() { g_main_context_release(nullptr); }
  } release;
  return work();
}

// A call that waits for a main loop that does not run gives up, and its thread and stack are
// gone before the loop runs again: what it posted touches nothing of that stack and is not
// done late, after its caller was told it failed. The host gives up soon; the openings that
// must succeed are made as the main thread, so they never wait, however slow the machine.
TEST_F(GtkPanelViews, ACallThatGaveUpWaitingLeavesTheMainThreadNothingToDoLate) {
  GtkPanelHost impatient{[] { return nullptr; }, [] { return nullptr; }, 200ms};
  const std::string url = service.base_url() + "/page";
  const std::string elsewhere = service.base_url() + "/page?late";
  auto view = as_main([&] {
    return impatient.open_window({"platform-window-1", "Ternwick", 400, 300}, url, handlers(), {});
  });
  ASSERT_TRUE(pump_until([&] { return recorder.has(recorder.finished, url); }));
  GtkWindow* window = window_titled("Ternwick");
  ASSERT_NE(window, nullptr);

  const std::vector<std::pair<std::string, std::function<void()>>> calls = {
      {"navigate", [&] { view->navigate(elsewhere); }},
      {"reload", [&] { view->reload(); }},
      {"run_script", [&] { view->run_script("location.href = '" + elsewhere + "'"); }},
      {"current_url", [&] { view->current_url(); }},
      {"open_window",
       [&] {
         impatient.open_window({"platform-window-2", "Late", 400, 300}, elsewhere, handlers(), {});
       }},
  };
  for (const auto& [name, call] : calls) {
    on_a_stack_that_goes([&, name = name, call = call] {
      try {
        call();
        ADD_FAILURE() << name << " was answered by a main loop that did not run";
      } catch (const PanelHostError& e) {
        EXPECT_EQ(std::string(e.what()), "the window did not answer in time") << name;
      }
    });
  }
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  EXPECT_STREQ(webkit_web_view_get_uri(view_of(window)), url.c_str());
  EXPECT_EQ(window_titled("Late"), nullptr);
  EXPECT_FALSE(recorder.has(recorder.navigations, elsewhere));
  // The late opening took no label either.
  auto again = as_main([&] {
    return impatient.open_window({"platform-window-2", "Again", 400, 300}, url, handlers(), {});
  });
  again->close();
  view->close();
}

// The main thread has begun to open a view when its caller gives up waiting: the opening runs on
// after the caller was told it failed. The view is closed as it ends, telling nobody, and its
// label can be opened again. The host's own calls during the opening (the application, the main
// window) hold the main thread until the caller has given up.
TEST_F(GtkPanelViews, AViewWhoseCallerGaveUpWhileItOpenedIsClosedAndItsLabelIsFree) {
  MainWindowFixture main;
  const std::string url = service.base_url() + "/page";
  // The children of the main window's overlay: its page, and a view laid over it.
  const auto main_window_views = [&] {
    GtkWidget* overlay = gtk_bin_get_child(GTK_BIN(window_titled("Pellmora")));
    GList* children = gtk_container_get_children(GTK_CONTAINER(overlay));
    const guint count = g_list_length(children);
    g_list_free(children);
    return count;
  };
  struct Case {
    const char* name;
    std::function<std::shared_ptr<PanelWebview>(GtkPanelHost&, std::function<void(WindowEvent)>)>
        open;
    // Whether the view is to be seen.
    std::function<bool()> shown;
  };
  const Case cases[] = {
      {"open_window",
       [&](GtkPanelHost& host, std::function<void(WindowEvent)> events) {
         return host.open_window({"platform-window-7", "Late", 400, 300}, url, handlers(),
                                 std::move(events));
       },
       [] { return window_titled("Late") != nullptr; }},
      {"open_child",
       [&](GtkPanelHost& host, std::function<void(WindowEvent)>) {
         return host.open_child("main", "platform", url, {0, 0, 200, 100}, handlers());
       },
       [&] { return main_window_views() == 2; }},
  };
  ASSERT_EQ(main_window_views(), 1u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto gave_up = std::make_shared<std::promise<void>>();
    std::shared_future<void> caller_gave_up = gave_up->get_future().share();
    const auto after_the_caller = [caller_gave_up] {
      EXPECT_EQ(caller_gave_up.wait_for(20s), std::future_status::ready);
    };
    GtkPanelHost host{[=] {
                        after_the_caller();
                        return test_application();
                      },
                      [=, &main] {
                        after_the_caller();
                        return main.window;
                      },
                      2s};
    auto events = std::make_shared<std::vector<WindowEvent>>();
    auto told = [events](WindowEvent event) { events->push_back(event); };
    auto caller = std::async(std::launch::async, [&] {
      try {
        c.open(host, told);
        ADD_FAILURE() << "answered by a main thread that was held";
      } catch (const PanelHostError& e) {
        EXPECT_STREQ(e.what(), "the window did not answer in time");
      }
      gave_up->set_value();
    });
    ASSERT_TRUE(pump_until([&] { return caller.wait_for(0ms) == std::future_status::ready; }));
    caller.get();
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    EXPECT_FALSE(c.shown()) << "the view stayed open";
    EXPECT_TRUE(events->empty()) << "the core was told of a view it never had";

    auto again = off_main([&] { return c.open(host, told); });
    ASSERT_TRUE(again);
    EXPECT_TRUE(pump_until(c.shown));
    again->close();
    EXPECT_TRUE(pump_until([&] { return !c.shown(); }));
  }
}

// The core asks the main window from its own threads while everyone else lets go of the window;
// the main thread answers while the asking thread still stands right after posting. The window
// ends on the main thread, not on the thread that asked.
TEST(MainWindowCalls, AWindowLetGoOfDuringACallFromAnotherThreadEndsOnTheMainThread) {
  const std::vector<std::pair<std::string, std::function<bool(HostWindow&)>>> calls = {
      {"is_decorated", [](HostWindow& window) { return window.is_decorated().has_value(); }},
      {"is_resizable", [](HostWindow& window) { return window.is_resizable().has_value(); }},
      {"set_resizable", [](HostWindow& window) { return window.set_resizable(true); }},
  };
  for (const auto& [name, call] : calls) {
    SCOPED_TRACE(name);
    MainWindowFixture main;
    auto window = watch_release(gtk_widget_get_toplevel(GTK_WIDGET(main.window->view())));
    HostWindow* asked = main.window.get();
    test::HoldAfterPosting hold;
    bool answered = false;
    std::thread asking([&, call = call] {
      hold.arm();
      answered = call(*asked);
    });
    // Also when an assertion below ends the case early.
    struct LetGo {
      test::HoldAfterPosting& hold;
      std::thread& thread;
      ~LetGo() {
        hold.release();
        if (thread.joinable()) thread.join();
      }
    } let_go{hold, asking};
    ASSERT_TRUE(hold.wait_held(20s));
    // Posted after the call's job, so run after it.
    auto passed = std::make_shared<bool>(false);
    post_to_main([passed] { *passed = true; });
    ASSERT_TRUE(pump_until([&] { return *passed; }));
    main.window.reset();
    hold.release();
    asking.join();
    EXPECT_TRUE(answered);
    ASSERT_TRUE(window->seen());
    EXPECT_EQ(window->on(), std::this_thread::get_id());
  }
}

}  // namespace
}  // namespace pel::gtk

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
