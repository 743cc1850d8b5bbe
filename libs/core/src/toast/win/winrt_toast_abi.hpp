// The few Windows Runtime interfaces that showing a toast needs, declared
// from their published interface ids and method order. Each interface
// starts with the three IUnknown and three IInspectable slots; only the
// methods up to the last one called are listed.
#pragma once

#include <windows.h>
#include <hstring.h>
#include <inspectable.h>

#include <cstdint>

namespace veilmark::winrt_abi {

// Windows.Data.Xml.Dom.IXmlDocument: passed along, never called.
struct IXmlDocument : IInspectable {};
inline constexpr GUID IID_IXmlDocument = {
    0xf7f3a506, 0x1e87, 0x42d6, {0xbc, 0xfb, 0xb8, 0xc8, 0x09, 0xfa, 0x54, 0x94}};

// Windows.Data.Xml.Dom.IXmlDocumentIO
struct IXmlDocumentIO : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE LoadXml(HSTRING xml) = 0;
};
inline constexpr GUID IID_IXmlDocumentIO = {
    0x6cd0e74e, 0xee65, 0x4489, {0x9e, 0xbf, 0xca, 0x43, 0xe8, 0x7b, 0xa6, 0x37}};

// Windows.UI.Notifications.IToastNotification: passed along, never called.
struct IToastNotification : IInspectable {};
inline constexpr GUID IID_IToastNotification = {
    0x997e2675, 0x059e, 0x4e60, {0x8b, 0x06, 0x17, 0x60, 0x91, 0x7c, 0x8b, 0x80}};

// Windows.UI.Notifications.IToastNotificationFactory (activation factory of
// ToastNotification).
struct IToastNotificationFactory : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE CreateToastNotification(IXmlDocument* content, IToastNotification** value) = 0;
};
inline constexpr GUID IID_IToastNotificationFactory = {
    0x04124b20, 0x82c6, 0x4229, {0xb1, 0x09, 0xfd, 0x9e, 0xd4, 0x66, 0x2b, 0x53}};

// Windows.UI.Notifications.NotificationSetting
enum class NotificationSetting : std::int32_t {
    Enabled = 0,
    DisabledForApplication = 1,
    DisabledForUser = 2,
    DisabledByGroupPolicy = 3,
    DisabledByManifest = 4,
};

// Windows.UI.Notifications.IToastNotifier
struct IToastNotifier : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE Show(IToastNotification* notification) = 0;
    virtual HRESULT STDMETHODCALLTYPE Hide(IToastNotification* notification) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Setting(NotificationSetting* value) = 0;
};
inline constexpr GUID IID_IToastNotifier = {
    0x75927b93, 0x03f3, 0x41ec, {0x91, 0xd3, 0x6e, 0x5b, 0xac, 0x1b, 0x38, 0xe7}};

// Windows.UI.Notifications.IToastNotificationManagerStatics (statics of
// ToastNotificationManager).
struct IToastNotificationManagerStatics : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE CreateToastNotifier(IToastNotifier** value) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateToastNotifierWithId(HSTRING application_id, IToastNotifier** value) = 0;
};
inline constexpr GUID IID_IToastNotificationManagerStatics = {
    0x50ac103f, 0xd235, 0x4598, {0xbb, 0xef, 0x98, 0xfe, 0x4d, 0x1a, 0x3a, 0xd4}};

inline constexpr wchar_t kXmlDocumentClass[] = L"Windows.Data.Xml.Dom.XmlDocument";
inline constexpr wchar_t kToastNotificationClass[] = L"Windows.UI.Notifications.ToastNotification";
inline constexpr wchar_t kToastNotificationManagerClass[] = L"Windows.UI.Notifications.ToastNotificationManager";

}  // namespace veilmark::winrt_abi
