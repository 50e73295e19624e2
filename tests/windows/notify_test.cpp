// The Windows toast path as far as Wine goes: Wine has no toast service, so showing fails, but
// notify still answers null, and nothing crashes or hangs.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "platform/fake/desktop.h"
#include "platform/windows/notifier.h"
#include "platform/windows/winrt_toast.h"
#include "services/notification/notification.h"

namespace ombrel {
namespace {

TEST(ToastNotifier, FailsCleanlyWithoutAToastService) {
  platform::ToastNotifier notifier;
  auto toast =
      services::notification::make_toast({.title = "Hi", .body = "x", .sound = "Call3"}, "Ombrel");
  const auto start = std::chrono::steady_clock::now();
  auto shown = notifier.show(toast, "app.ombrel.desktop");
  // A failed show must also be a prompt one: the bound turns a long wait for the absent service
  // into a test failure.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  ASSERT_FALSE(shown);
  EXPECT_FALSE(shown.error().empty());
  // A second attempt on the same thread behaves the same.
  EXPECT_FALSE(notifier.show(toast, services::notification::kPowerShellIdentity));
  // So does a tagged one: a summary that replaces its predecessor.
  auto summary = services::notification::fold_toast({.episode = 1, .count = 3, .titles = {"a"}});
  // The summary goes through the same show() as a plain toast, so the failure has to come back as
  // an error with a text here too.
  auto tagged = notifier.show(summary, "app.ombrel.desktop");
  ASSERT_FALSE(tagged);
  EXPECT_FALSE(tagged.error().empty());
}

TEST(ToastNotifier, NotifyAnswersNull) {
  platform::fake::FakeEventLoop loop;
  auto table = services::notification::commands({
      .notifier = std::make_shared<platform::ToastNotifier>(),
      .loop = &loop,
      .exe_dir = "C:\\Program Files\\Ombrel",
      .product_name = "Ombrel",
      .app_id = "app.ombrel.desktop",
  });
  std::vector<runtime::CommandReply> replies;
  runtime::CommandCall call;
  call.payload = runtime::Json{{"options", {{"title", "Hi"}, {"body", "x"}, {"sound", "Default"}}}};
  table.at("notify")(call, [&](runtime::CommandReply r) { replies.push_back(std::move(r)); });
  loop.run({});
  // Exactly one reply: none would leave the page waiting, and two would answer the same call
  // twice. The assertion also guards the indexing below.
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_TRUE(replies[0].ok);
  EXPECT_EQ(std::get<std::string>(replies[0].body), "null");
}

// The Windows Runtime's toast classes as one double: it records the document, tag, identity
// and shown toast, and keeps the Activated handler for the test to call as a click would.
namespace winrt = platform::winrt;

// One object plays each role in the chain from XML document to notifier, so a single place holds
// all that show() did. Each interface is a separate base with its own vtable pointer, so a pointer
// handed out as void** must first be cast to the interface asked for; a plain "this" would lead to
// the wrong methods.
class ToastDouble final : public winrt::IXmlDocumentIO,
                          public winrt::IXmlDocument,
                          public winrt::IToastNotificationFactory,
                          public winrt::IToastNotification,
                          public winrt::IToastNotification2,
                          public winrt::IToastNotificationManagerStatics,
                          public winrt::IToastNotifier {
 public:
  // Answers only the three interfaces reached by a query; the factory and the manager's statics
  // are handed out by the factory entry point below. No reference is counted, because AddRef and
  // Release here do nothing.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (IsEqualIID(iid, winrt::kIidXmlDocumentIO)) {
      *out = static_cast<winrt::IXmlDocumentIO*>(this);
    } else if (IsEqualIID(iid, winrt::kIidXmlDocument)) {
      *out = static_cast<winrt::IXmlDocument*>(this);
    } else if (IsEqualIID(iid, winrt::kIidToastNotification2)) {
      *out = static_cast<winrt::IToastNotification2*>(this);
    } else {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    return S_OK;
  }
  // Fixed answers: the double lives on the test's stack, so no count may ever delete it.
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE GetIids(ULONG*, IID**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetRuntimeClassName(HSTRING*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetTrustLevel(TrustLevel*) override { return E_NOTIMPL; }

  HRESULT STDMETHODCALLTYPE LoadXml(HSTRING xml) override {
    document = text(xml);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateToastNotification(winrt::IXmlDocument*,
                                                    winrt::IToastNotification** value) override {
    *value = static_cast<winrt::IToastNotification*>(this);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Content(winrt::IXmlDocument**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_ExpirationTime(IInspectable*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_ExpirationTime(IInspectable**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_Dismissed(IUnknown*, winrt::EventToken*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_Dismissed(winrt::EventToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_Activated(winrt::IToastActivatedHandler* handler,
                                          winrt::EventToken* token) override {
    // The double's own reference, given back in the destructor. It keeps the handler callable
    // after the notifier has gone, which the last step of the click test needs.
    handler->AddRef();
    handlers.push_back(handler);
    // Tokens count from 1 while click() takes an index from 0: the first handler has token 1 and
    // is clicked with click(0).
    token->value = static_cast<__int64>(handlers.size());
    return S_OK;
  }
  // Succeeds but keeps the handler in the list, so that a click can still be sent to one the
  // notifier has taken back.
  HRESULT STDMETHODCALLTYPE remove_Activated(winrt::EventToken) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE put_Tag(HSTRING value) override {
    tag = text(value);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateToastNotifier(winrt::IToastNotifier**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE CreateToastNotifierWithId(HSTRING id,
                                                      winrt::IToastNotifier** out) override {
    sender = text(id);
    *out = static_cast<winrt::IToastNotifier*>(this);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Show(winrt::IToastNotification*) override {
    ++shown;
    return S_OK;
  }

  // A click on the toast, as the system reports it while we run.
  void click(std::size_t handler) {
    // The handler runs before click() returns, so a test can look at the result on the next line.
    // An index with no handler throws from at().
    handlers.at(handler)->Invoke(static_cast<winrt::IToastNotification*>(this), nullptr);
  }
  ~ToastDouble() {
    for (auto* h : handlers) h->Release();
  }

  // An HSTRING is here a pointer to the std::wstring that create_string made, so only strings from
  // these entry points may be passed. A null HSTRING is the Windows Runtime's empty string.
  static std::wstring text(HSTRING s) { return s ? *reinterpret_cast<std::wstring*>(s) : L""; }

  std::wstring document, tag, sender;
  int shown = 0;
  std::vector<winrt::IToastActivatedHandler*> handlers;
};

// The entry points below capture nothing and find the double through this pointer, so it must be
// set before a toast is shown.
ToastDouble* double_now = nullptr;

platform::WinRtEntryPoints toast_double_entry_points() {
  platform::WinRtEntryPoints e;
  e.initialize = [](int) -> HRESULT { return S_OK; };
  e.uninitialize = []() {};
  // The string is owned by whoever asked for it until delete_string frees it; the double copies
  // the text it wants to keep.
  e.create_string = [](const wchar_t* s, UINT32 n, HSTRING* out) -> HRESULT {
    *out = reinterpret_cast<HSTRING>(new std::wstring(s, n));
    return S_OK;
  };
  e.delete_string = [](HSTRING s) -> HRESULT {
    delete reinterpret_cast<std::wstring*>(s);
    return S_OK;
  };
  // The class name is ignored, as the document is the only object made this way. The double has
  // several IInspectable bases, so the conversion has to go through one named interface.
  e.activate = [](HSTRING, IInspectable** out) -> HRESULT {
    *out = static_cast<winrt::IXmlDocumentIO*>(double_now);
    return S_OK;
  };
  // Chosen by interface id alone; the class name is not looked at.
  e.factory = [](HSTRING, REFIID iid, void** out) -> HRESULT {
    if (IsEqualIID(iid, winrt::kIidToastNotificationFactory)) {
      *out = static_cast<winrt::IToastNotificationFactory*>(double_now);
    } else if (IsEqualIID(iid, winrt::kIidToastNotificationManagerStatics)) {
      *out = static_cast<winrt::IToastNotificationManagerStatics*>(double_now);
    } else {
      return E_NOINTERFACE;
    }
    return S_OK;
  };
  return e;
}

// A click on a toast while the program runs is reported with our id alone (what the system
// hands the handler is not read); the toast carries the launch link for a click after the
// program ended; one without an id registers nothing; a click after the notifier is gone
// reaches no one.
TEST(ToastNotifier, AClickWhileWeRunReportsOurIdAndTheToastCarriesItsLaunchLink) {
  ToastDouble toasts;
  double_now = &toasts;
  const auto entry_points = toast_double_entry_points();
  // The entry points are passed by address. They are declared before the notifier, so they are
  // destroyed after it.
  auto notifier = std::make_unique<platform::ToastNotifier>(&entry_points);
  std::mutex mutex;
  std::vector<platform::ToastActivation> clicks;
  notifier->set_activation_handler([&](const platform::ToastActivation& a) {
    std::lock_guard lock(mutex);
    clicks.push_back(a);
  });
  const std::string id(32, 'c');
  const std::string link = services::notification::click_link("ombrel", id);
  auto toast =
      services::notification::make_toast({.title = "Ann", .tag = "chat-42"}, "Ombrel", link);
  toast.activation_id = id;
  toast.replace_key = "t0";
  ASSERT_TRUE(notifier->show(toast, "app.ombrel.desktop"));
  EXPECT_EQ(toasts.shown, 1);
  EXPECT_EQ(toasts.sender, L"app.ombrel.desktop");
  // The system's tag comes from replace_key; the "chat-42" given in the options is not what
  // reaches put_Tag.
  EXPECT_EQ(toasts.tag, L"t0");
  EXPECT_NE(
      toasts.document.find(L"<toast duration=\"short\" scenario=\"\" launch=\"ombrel://"
                           L"notification/" +
                           std::wstring(id.begin(), id.end()) + L"\" activationType=\"protocol\">"),
      std::wstring::npos)
      << std::string(toasts.document.begin(), toasts.document.end());
  // One toast with an activation_id, one handler; click(0) below depends on it.
  ASSERT_EQ(toasts.handlers.size(), 1u);
  toasts.click(0);
  ASSERT_EQ(clicks.size(), 1u);
  EXPECT_EQ(clicks[0].kind, platform::ToastActivation::Kind::kClicked);
  EXPECT_EQ(clicks[0].activation_id, id);

  auto plain = services::notification::make_toast({.title = "Bob"}, "Ombrel");
  ASSERT_TRUE(notifier->show(plain, "app.ombrel.desktop"));
  // Still the one handler of the first toast: the second has no activation_id, so nothing was
  // registered for it.
  EXPECT_EQ(toasts.handlers.size(), 1u);
  EXPECT_EQ(plain.document.find("launch="), std::string::npos);

  // The double still holds the handler, so the click below really reaches it. The count staying at
  // 1 shows that the handler no longer calls into the notifier or the callback.
  notifier.reset();
  toasts.click(0);
  EXPECT_EQ(clicks.size(), 1u);
  double_now = nullptr;
}

}  // namespace
}  // namespace ombrel
