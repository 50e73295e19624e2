#include "platform/windows/network_watch.h"

#include <netlistmgr.h>
#include <ocidl.h>
#include <windows.h>

#include "platform/windows/com_callback.h"

namespace ombrel::platform {

namespace {

using Microsoft::WRL::ComPtr;

// Connectivity with any internet or local-network reach counts as a network.
bool connected(NLM_CONNECTIVITY connectivity) {
  return (connectivity & (NLM_CONNECTIVITY_IPV4_INTERNET | NLM_CONNECTIVITY_IPV6_INTERNET |
                          NLM_CONNECTIVITY_IPV4_LOCALNETWORK | NLM_CONNECTIVITY_IPV6_LOCALNETWORK |
                          NLM_CONNECTIVITY_IPV4_SUBNET | NLM_CONNECTIVITY_IPV6_SUBNET)) != 0;
}

class Sink final
    : public win::ComObject<Sink, INetworkListManagerEvents, IID_INetworkListManagerEvents> {
 public:
  explicit Sink(NetworkChanged on_change) : on_change_(std::move(on_change)) {}

  HRESULT STDMETHODCALLTYPE ConnectivityChanged(NLM_CONNECTIVITY connectivity) override {
    if (on_change_) on_change_(connected(connectivity));
    return S_OK;
  }
  // The watch is gone: nothing more is reported, whatever the manager still sends.
  void silence() { on_change_ = nullptr; }

 private:
  NetworkChanged on_change_;
};

class ListManagerWatch : public NetworkWatch {
 public:
  ListManagerWatch(ComPtr<IConnectionPoint> point, ComPtr<Sink> sink, DWORD cookie, bool com)
      : point_(std::move(point)), sink_(std::move(sink)), cookie_(cookie), com_(com) {}
  ~ListManagerWatch() override {
    sink_->silence();
    point_->Unadvise(cookie_);
    // Released while the apartment still stands.
    point_.Reset();
    sink_.Reset();
    if (com_) CoUninitialize();
  }

 private:
  ComPtr<IConnectionPoint> point_;
  ComPtr<Sink> sink_;
  DWORD cookie_;
  bool com_;
};

// The list manager's connection point for its events, or nothing.
ComPtr<IConnectionPoint> event_point() {
  ComPtr<INetworkListManager> manager;
  if (FAILED(CoCreateInstance(CLSID_NetworkListManager, nullptr, CLSCTX_ALL,
                              IID_INetworkListManager, &manager)) ||
      !manager) {
    return nullptr;
  }
  ComPtr<IConnectionPointContainer> container;
  if (FAILED(manager->QueryInterface(IID_IConnectionPointContainer, &container)) || !container) {
    return nullptr;
  }
  ComPtr<IConnectionPoint> point;
  if (FAILED(container->FindConnectionPoint(IID_INetworkListManagerEvents, &point))) {
    return nullptr;
  }
  return point;
}

}  // namespace

std::unique_ptr<NetworkWatch> watch_network(NetworkChanged on_change) {
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  const bool ours = SUCCEEDED(com);
  auto give_up = [ours] {
    if (ours) CoUninitialize();
    return nullptr;
  };
  ComPtr<IConnectionPoint> point = event_point();
  if (!point) return give_up();
  ComPtr<Sink> sink;
  win::adopt(sink, new Sink(std::move(on_change)));
  DWORD cookie = 0;
  if (FAILED(point->Advise(sink.Get(), &cookie))) {
    sink.Reset();
    point.Reset();
    return give_up();
  }
  return std::make_unique<ListManagerWatch>(std::move(point), std::move(sink), cookie, ours);
}

}  // namespace ombrel::platform
