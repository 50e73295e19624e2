// The few Windows Runtime interfaces toasts need, declared from their published metadata
// (Windows.UI.Notifications, Windows.Data.Xml.Dom): mingw-w64 ships no headers for them.
// Only the methods called are given; each starts its interface's method table, after those
// of IInspectable, so the layout matches.
#pragma once

#include <inspectable.h>
#include <winstring.h>

namespace ombrel::platform::winrt {

// Windows.Data.Xml.Dom.IXmlDocument: passed on, never called.
struct IXmlDocument : IInspectable {};

// Windows.Data.Xml.Dom.IXmlDocumentIO
struct IXmlDocumentIO : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE LoadXml(HSTRING xml) = 0;
};

// Windows.Foundation.EventRegistrationToken
struct EventToken {
  __int64 value;
};

struct IToastNotification;

// Windows.Foundation.TypedEventHandler<ToastNotification, IInspectable>: a toast's Activated.
struct IToastActivatedHandler : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Invoke(IToastNotification* sender, IInspectable* args) = 0;
};

// Windows.UI.Notifications.IToastNotification, up to its Activated event (the members before
// it are declared to keep the layout, never called).
struct IToastNotification : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE get_Content(IXmlDocument** value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_ExpirationTime(IInspectable* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ExpirationTime(IInspectable** value) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_Dismissed(IUnknown* handler, EventToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_Dismissed(EventToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_Activated(IToastActivatedHandler* handler,
                                                  EventToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_Activated(EventToken token) = 0;
};

// Windows.UI.Notifications.IToastNotification2: a toast shown with the tag of an earlier one
// takes its place.
struct IToastNotification2 : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE put_Tag(HSTRING value) = 0;
};

// Windows.UI.Notifications.IToastNotificationFactory
struct IToastNotificationFactory : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE CreateToastNotification(IXmlDocument* content,
                                                            IToastNotification** value) = 0;
};

// Windows.UI.Notifications.IToastNotifier
struct IToastNotifier : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE Show(IToastNotification* notification) = 0;
};

// Windows.UI.Notifications.IToastNotificationManagerStatics
struct IToastNotificationManagerStatics : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE CreateToastNotifier(IToastNotifier** result) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateToastNotifierWithId(HSTRING application_id,
                                                              IToastNotifier** result) = 0;
};

// {F7F3A506-1E87-42D6-BCFB-B8C809FA5494}
inline constexpr GUID kIidXmlDocument = {
    0xf7f3a506, 0x1e87, 0x42d6, {0xbc, 0xfb, 0xb8, 0xc8, 0x09, 0xfa, 0x54, 0x94}};
// {6CD0E74E-EE65-4489-9EBF-CA43E87BA637}
inline constexpr GUID kIidXmlDocumentIO = {
    0x6cd0e74e, 0xee65, 0x4489, {0x9e, 0xbf, 0xca, 0x43, 0xe8, 0x7b, 0xa6, 0x37}};
// {997E2675-059E-4E60-8B06-1760917C8B80}
inline constexpr GUID kIidToastNotification = {
    0x997e2675, 0x059e, 0x4e60, {0x8b, 0x06, 0x17, 0x60, 0x91, 0x7c, 0x8b, 0x80}};
// TypedEventHandler<ToastNotification, IInspectable>, the parameterized interface's id:
// {AB54DE2D-97D9-5528-B6AD-105AFE156530}
inline constexpr GUID kIidToastActivatedHandler = {
    0xab54de2d, 0x97d9, 0x5528, {0xb6, 0xad, 0x10, 0x5a, 0xfe, 0x15, 0x65, 0x30}};
// {04124B20-82C6-4229-B109-FD9ED4662B53}
inline constexpr GUID kIidToastNotificationFactory = {
    0x04124b20, 0x82c6, 0x4229, {0xb1, 0x09, 0xfd, 0x9e, 0xd4, 0x66, 0x2b, 0x53}};
// {9DFB9FD1-143A-490E-90BF-B9FBA7132DE7}
inline constexpr GUID kIidToastNotification2 = {
    0x9dfb9fd1, 0x143a, 0x490e, {0x90, 0xbf, 0xb9, 0xfb, 0xa7, 0x13, 0x2d, 0xe7}};
// {50AC103F-D235-4598-BBEF-98FE4D1A3AD4}
inline constexpr GUID kIidToastNotificationManagerStatics = {
    0x50ac103f, 0xd235, 0x4598, {0xbb, 0xef, 0x98, 0xfe, 0x4d, 0x1a, 0x3a, 0xd4}};

inline constexpr wchar_t kXmlDocumentClass[] = L"Windows.Data.Xml.Dom.XmlDocument";
inline constexpr wchar_t kToastNotificationClass[] = L"Windows.UI.Notifications.ToastNotification";
inline constexpr wchar_t kToastNotificationManagerClass[] =
    L"Windows.UI.Notifications.ToastNotificationManager";

}  // namespace ombrel::platform::winrt
