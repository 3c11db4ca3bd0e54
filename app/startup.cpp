// Process-wide handles and the start-up steps that create the fonts, the class and the main window.
#include "app/app.h"

// Holds the shared handles and prepares what the main window needs. AppInstance and the fonts must
// be set before CreateMainWindow, because WM_CREATE runs inside that call and the controls take
// both from these globals; the class has to be registered before it as well.
HINSTANCE AppInstance;
HWND MainWindow;
HFONT BodyFont;
HFONT TitleFont;

// A negative height sets the character height without internal leading: -17 means 17 units, not a
// 17-unit cell.
static HFONT CreateMalgunFont(int height, int weight) {
    return CreateFontW(height, 0, 0, 0, weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                       CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, 0, L"Malgun Gothic");
}

void CreateFonts() {
    BodyFont = CreateMalgunFont(-17, FW_NORMAL);
    TitleFont = CreateMalgunFont(-26, FW_BOLD);
}

void DeleteFonts() {
    if (BodyFont != NULL) {
        DeleteObject(BodyFont);
        BodyFont = NULL;
    }
    if (TitleFont != NULL) {
        DeleteObject(TitleFont);
        TitleFont = NULL;
    }
}

ATOM RegisterMainWindowClass() {
    WNDCLASSW windowClass;
    windowClass.style = 0;
    windowClass.lpfnWndProc = MainWindowProc;
    windowClass.cbClsExtra = 0;
    windowClass.cbWndExtra = 0;
    windowClass.hInstance = AppInstance;
    windowClass.hIcon = LoadIconW(AppInstance, MAKEINTRESOURCEW(IDI_APP));
    windowClass.hCursor = LoadCursorW(NULL, IDC_ARROW);
    windowClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    windowClass.lpszMenuName = NULL;
    windowClass.lpszClassName = MAIN_WINDOW_CLASS;
    return RegisterClassW(&windowClass);
}

// Creates the main window with a 640 x 380 client area; its WM_CREATE builds the controls.
HWND CreateMainWindow() {
    RECT frame = {0, 0, CLIENT_WIDTH, CLIENT_HEIGHT};
    // Caption and borders push left and top below zero, hence the differences in the call below.
    AdjustWindowRectEx(&frame, MAIN_WINDOW_STYLE, FALSE, MAIN_WINDOW_EX_STYLE);
    // MainWindow is still NULL while WM_CREATE runs, so handlers use their own `window` argument.
    return CreateWindowExW(MAIN_WINDOW_EX_STYLE, MAIN_WINDOW_CLASS, APP_TITLE, MAIN_WINDOW_STYLE,
                           CW_USEDEFAULT, 0, frame.right - frame.left, frame.bottom - frame.top, NULL, NULL,
                           AppInstance, NULL);
}
