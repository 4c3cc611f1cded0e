/* What Wine does with the release of Alt after an Alt+F4 that an accelerator table took, shown
 * with nothing of ours: a window whose menu's Exit item has Alt+F4 as its accelerator, as a
 * toolkit's menu makes it. The program prints each WM_SYSCOMMAND and the menu loop's start and
 * end, and ends itself after a few seconds.
 *
 *   wine64 tavisk_menu_mode_probe.exe &   then   xdotool key alt+F4   on its window
 *
 * Under Wine 8 it prints "accelerator Alt+F4", then "WM_SYSCOMMAND 0xf100" (SC_KEYMENU) and
 * "menu mode entered": Wine's default window procedure counts a lone Alt press from the Alt key
 * going down and up, and only forgets it when the F4 reaches that procedure, which an
 * accelerator's key never does. Windows decides the same from the keyboard input itself, where
 * the F4 in between cancels it. A window that hid itself on the accelerator's command is then in
 * a modal loop that no key can reach. */
#include <windows.h>

#include <cstdio>

enum { ID_EXIT = 1, TIMER_MENU = 1, TIMER_END = 2 };

static void say(const char* text) {
    printf("%s\n", text);
    fflush(stdout);
}

static LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    char line[64];
    switch (message) {
        case WM_COMMAND:
            if (LOWORD(wparam) == ID_EXIT) {
                say("accelerator Alt+F4");
            }
            return 0;
        case WM_SYSCOMMAND:
            snprintf(line, sizeof line, "WM_SYSCOMMAND 0x%04x", (unsigned)(wparam & 0xfff0));
            say(line);
            if ((wparam & 0xfff0) == SC_KEYMENU) {
                SetTimer(window, TIMER_MENU, 1000, NULL);
            }
            break;
        case WM_ENTERMENULOOP:
            say("menu mode entered");
            break;
        case WM_EXITMENULOOP:
            say("menu mode left");
            break;
        case WM_TIMER:
            KillTimer(window, wparam);
            if (wparam == TIMER_MENU) {
                say("ending the menu mode from a timer");
                EndMenu();
            }
            PostQuitMessage(0);
            return 0;
        case WM_DESTROY:
            PostQuitMessage(0);
            return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

int main(void) {
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = window_proc;
    window_class.hInstance = GetModuleHandleW(NULL);
    window_class.lpszClassName = L"menu_mode_probe";
    window_class.hCursor = LoadCursor(NULL, IDC_ARROW);
    RegisterClassW(&window_class);

    HMENU bar = CreateMenu();
    HMENU file = CreatePopupMenu();
    AppendMenuW(file, MF_STRING, ID_EXIT, L"E&xit\tAlt+F4");
    AppendMenuW(bar, MF_POPUP, (UINT_PTR)file, L"&File");
    HWND window = CreateWindowW(L"menu_mode_probe", L"Menu mode probe", WS_OVERLAPPEDWINDOW, 0, 0,
                                300, 200, NULL, bar, window_class.hInstance, NULL);
    ACCEL exit_key = {FALT | FVIRTKEY, VK_F4, ID_EXIT};
    HACCEL accelerators = CreateAcceleratorTableW(&exit_key, 1);
    ShowWindow(window, SW_SHOW);
    SetForegroundWindow(window);
    SetTimer(window, TIMER_END, 8000, NULL);

    MSG message;
    while (GetMessageW(&message, NULL, 0, 0) > 0) {
        if (!TranslateAcceleratorW(window, accelerators, &message)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
    say("ended");
    return 0;
}
