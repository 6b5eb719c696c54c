// The numbers that name the program's dialogs, their controls and its pages, and the class of
// the HTML view every dialog holds: one declaration each, for the resources in res/ and the
// application in app/ (which reads them through app/shell.h). The desktop page knows the status
// panel's number too (res/desktop/desktop.js).
#pragma once

#include "html/htmlview.h"

namespace zimlo::res::ids {

// Dialog templates (res/dialogs.cpp).
inline constexpr int kMainDialog = 100;
inline constexpr int kErrorDialog = 102;
inline constexpr int kAboutDialog = 103;
inline constexpr int kHelpDialog = 104;

// Controls of the dialogs, and the status panel the main view holds.
inline constexpr int kMainView = 3000;
inline constexpr int kQuitButton = 3001;
inline constexpr int kErrorView = 3021;
inline constexpr int kAboutView = 3022;
inline constexpr int kStatusPanel = 3024;
inline constexpr int kHelpView = 3030;
inline constexpr int kHelpClose = 4012;

// Pages (res/resources.cpp names their files).
inline constexpr int kMainPage = 4000;
inline constexpr int kSendingPage = 4001;
inline constexpr int kErrorPage = 4002;
inline constexpr int kAboutPage = 4003;
inline constexpr int kIpPage = 4004;
inline constexpr int kCompressPage = 4005;
inline constexpr int kConvertPage = 4006;
inline constexpr int kHelpOverview = 4007;
inline constexpr int kHelpIntro = 4008;
inline constexpr int kHelpCompress = 4009;
inline constexpr int kHelpPictures = 4010;
inline constexpr int kHelpSending = 4011;

// The window class of the HTML view in every dialog.
inline constexpr const char* kViewClass = html::kHtmlViewClass;

}  // namespace zimlo::res::ids
