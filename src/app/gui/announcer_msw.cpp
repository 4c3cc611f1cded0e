#include <windows.h>

#include <oleauto.h>
#include <uiautomationcore.h>

#include <wx/window.h>

#include "app/gui/announcer.h"

// A UI Automation notification, which NVDA and Narrator speak without the focus moving. The
// functions are looked up at run time: the import library of the cross compiler lacks them, and
// a Windows before 10 (1709) has no notifications, where announcing is quietly left out.
namespace tavisk {

namespace {

// The values UI Automation documents for these two parameters.
constexpr int NOTIFICATION_KIND_OTHER = 4;
constexpr int NOTIFICATION_PROCESSING_ALL = 2;

using RaiseNotificationEvent = HRESULT(WINAPI*)(IRawElementProviderSimple*, int, int, BSTR, BSTR);
using HostProviderFromHwnd = HRESULT(WINAPI*)(HWND, IRawElementProviderSimple**);

class UiaAnnouncer : public Announcer {
  public:
    explicit UiaAnnouncer(wxWindow* parent) : parent_(parent) {
        module_ = ::LoadLibraryW(L"UIAutomationCore.dll");
        if (module_ != nullptr) {
            raise_ = reinterpret_cast<RaiseNotificationEvent>(
                reinterpret_cast<void*>(::GetProcAddress(module_, "UiaRaiseNotificationEvent")));
            host_ = reinterpret_cast<HostProviderFromHwnd>(
                reinterpret_cast<void*>(::GetProcAddress(module_, "UiaHostProviderFromHwnd")));
        }
    }
    ~UiaAnnouncer() override {
        if (module_ != nullptr) {
            ::FreeLibrary(module_);
        }
    }
    UiaAnnouncer(const UiaAnnouncer&) = delete;
    UiaAnnouncer& operator=(const UiaAnnouncer&) = delete;

    void announce(const wxString& sentence) override {
        if (raise_ == nullptr || host_ == nullptr || sentence.empty()) {
            return;
        }
        IRawElementProviderSimple* provider = nullptr;
        if (FAILED(host_(static_cast<HWND>(parent_->GetHWND()), &provider)) ||
            provider == nullptr) {
            return;
        }
        BSTR text = ::SysAllocString(sentence.wc_str());
        BSTR activity = ::SysAllocString(L"Tavisk.Status");
        raise_(provider, NOTIFICATION_KIND_OTHER, NOTIFICATION_PROCESSING_ALL, text, activity);
        ::SysFreeString(activity);
        ::SysFreeString(text);
        provider->Release();
    }

  private:
    wxWindow* parent_;
    HMODULE module_ = nullptr;
    RaiseNotificationEvent raise_ = nullptr;
    HostProviderFromHwnd host_ = nullptr;
};

}  // namespace

std::unique_ptr<Announcer> make_announcer(wxWindow* parent) {
    return std::make_unique<UiaAnnouncer>(parent);
}

}  // namespace tavisk
