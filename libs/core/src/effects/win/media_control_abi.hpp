// The few Windows Runtime interfaces of the system media transport controls
// that pausing and resuming need, declared from their published interface
// ids and method order. Each interface starts with the three IUnknown and
// three IInspectable slots; only the methods up to the last one called are
// listed. Parameterised interfaces are reached only through typed return
// values, so their ids are never needed.
#pragma once

#include <windows.h>
#include <hstring.h>
#include <inspectable.h>

#include <cstdint>

namespace veilmark::media_abi {

// Windows.Foundation.AsyncStatus
enum class AsyncStatus : std::int32_t { Started = 0, Completed = 1, Canceled = 2, Error = 3 };

// Windows.Foundation.IAsyncInfo
struct IAsyncInfo : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE get_Id(UINT32* id) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Status(AsyncStatus* status) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ErrorCode(HRESULT* error) = 0;
};
inline constexpr GUID IID_IAsyncInfo = {0x00000036, 0x0000, 0x0000, {0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// Windows.Foundation.IAsyncOperation<T>, T an interface pointer or boolean.
template <typename T>
struct IAsyncOperation : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE put_Completed(IUnknown* handler) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Completed(IUnknown** handler) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetResults(T* results) = 0;
};

// Windows.Foundation.Collections.IVectorView<T>, T an interface pointer.
template <typename T>
struct IVectorView : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE GetAt(UINT32 index, T* item) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Size(UINT32* size) = 0;
};

// Windows.Media.Control.IGlobalSystemMediaTransportControlsSessionPlaybackInfo
struct IPlaybackInfo : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE get_Controls(IInspectable** controls) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_PlaybackStatus(std::int32_t* status) = 0;
};

// Windows.Media.Control.IGlobalSystemMediaTransportControlsSession
struct ISession : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE get_SourceAppUserModelId(HSTRING* id) = 0;
    virtual HRESULT STDMETHODCALLTYPE TryGetMediaPropertiesAsync(IInspectable** operation) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetTimelineProperties(IInspectable** properties) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetPlaybackInfo(IPlaybackInfo** info) = 0;
    virtual HRESULT STDMETHODCALLTYPE TryPlayAsync(IAsyncOperation<boolean>** operation) = 0;
    virtual HRESULT STDMETHODCALLTYPE TryPauseAsync(IAsyncOperation<boolean>** operation) = 0;
};

// Windows.Media.Control.IGlobalSystemMediaTransportControlsSessionManager
struct ISessionManager : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE GetCurrentSession(ISession** session) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetSessions(IVectorView<ISession*>** sessions) = 0;
};

// Windows.Media.Control.IGlobalSystemMediaTransportControlsSessionManagerStatics
struct ISessionManagerStatics : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE RequestAsync(IAsyncOperation<ISessionManager*>** operation) = 0;
};
inline constexpr GUID IID_ISessionManagerStatics = {
    0x2050c4ee, 0x11a0, 0x57de, {0xae, 0xd7, 0xc9, 0x7c, 0x70, 0x33, 0x82, 0x45}};

inline constexpr wchar_t kSessionManagerClass[] = L"Windows.Media.Control.GlobalSystemMediaTransportControlsSessionManager";

}  // namespace veilmark::media_abi
