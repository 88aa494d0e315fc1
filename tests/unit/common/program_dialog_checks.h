#pragma once
// Checks that hold for the main dialog of each of our programs, through the headless dialog
// layer: the program start, the system menu's About item and the About box it opens, and the main
// icon with the paint of the minimised window.

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "platform/ui/app.h"
#include "platform/ui/headless/driver.h"

namespace program_checks {

// left, top, width, height in dialog units
inline std::array<int, 4> Box(const ui::CRect& r) { return {r.left, r.top, r.Width(), r.Height()}; }

// What InitInstance asked of the platform once the main dialog (template 102, no owner) has
// ended with `result`: the common controls of the Windows 95 set, control containment or not,
// and the wizard's registry key.
inline void ExpectMainDialogStart(const ui::headless::Session& session, const ui::CWinApp& app,
                                  bool controlContainer, ui::INT_PTR result) {
    ASSERT_EQ(session.CommonControlsInits().size(), 1u);
    EXPECT_EQ(session.CommonControlsInits()[0].dwSize, 8u);
    EXPECT_EQ(session.CommonControlsInits()[0].dwICC, 0xFFu);
    EXPECT_EQ(session.ControlContainerEnabled(), controlContainer);
    EXPECT_EQ(app.GetRegistryKey(), L"本機 AppWizard 所產生的應用程式");
    ASSERT_EQ(session.ModalDialogs().size(), 1u);
    EXPECT_EQ(session.ModalDialogs()[0].templateId, 102);
    EXPECT_EQ(session.ModalDialogs()[0].parent, nullptr);
    EXPECT_EQ(session.ModalDialogs()[0].result, result);
}

// The system menu ends with a separator and the About item (command 0x0010, text
// "關於 <program>(&A)..."); the command, with any low four bits, opens About box template 100.
inline void ExpectAboutBoxFromSystemMenu(ui::headless::Session& session, ui::headless::Driver& d,
                                         const std::wstring& program) {
    const auto menu = d.SystemMenu();
    ASSERT_GE(menu.size(), 2u);
    EXPECT_EQ(menu[menu.size() - 2].flags, ui::kMfSeparator);
    EXPECT_EQ(menu.back().id, 0x0010u);
    EXPECT_EQ(menu.back().text, L"關於 " + program + L"(&A)...");

    const std::size_t shownBefore = session.ModalDialogs().size();
    std::vector<ui::headless::ControlInfo> aboutControls;
    session.OnNextModal([&](ui::headless::Driver& about) {
        aboutControls = about.Controls();
        EXPECT_EQ(about.PressEnter(), ui::kIdOk);
    });
    d.Send(ui::kWmSysCommand, 0x0010, 0);
    ASSERT_EQ(session.ModalDialogs().size(), shownBefore + 1);
    const auto& shown = session.ModalDialogs().back();
    EXPECT_EQ(shown.templateId, 100);
    EXPECT_EQ(shown.caption, L"關於 " + program);
    EXPECT_EQ(shown.result, ui::kIdOk);
    ASSERT_EQ(aboutControls.size(), 3u);
    EXPECT_EQ(Box(aboutControls[0].rect), (std::array<int, 4>{11, 17, 20, 20}));
    EXPECT_EQ(aboutControls[1].text, program + L" 1.0 版");
    EXPECT_EQ(aboutControls[1].rect.left, 40);
    EXPECT_EQ(aboutControls[1].rect.top, 10);
    EXPECT_EQ(aboutControls[2].id, ui::kIdOk);
    EXPECT_EQ(aboutControls[2].text, L"確定");
    EXPECT_EQ(Box(aboutControls[2].rect), (std::array<int, 4>{178, 7, 50, 16}));
    EXPECT_NE(aboutControls[2].style & ui::kBsDefPushButton, 0u);

    d.Send(ui::kWmSysCommand, 0x001F, 0);
    EXPECT_EQ(session.ModalDialogs().size(), shownBefore + 2);
}

// Icon `mainIcon` (not the About box's `aboutIcon`) is the big, small and drag icon; a normal
// paint draws no icon, the minimised one erases the icon's background and draws it centred in
// the client area of `width` x `height` pixels (Session::SetClientSize before the dialog).
inline void ExpectMainIconAndMinimisedPaint(ui::headless::Driver& d, int mainIcon, int aboutIcon,
                                            int width, int height) {
    const ui::Hicon icon = ui::LoadIconResource(mainIcon);
    ASSERT_NE(icon, nullptr);
    EXPECT_NE(icon, ui::LoadIconResource(aboutIcon));
    EXPECT_EQ(d.Icon(true), icon);
    EXPECT_EQ(d.Icon(false), icon);
    EXPECT_EQ(d.Send(ui::kWmQueryDragIcon), reinterpret_cast<ui::LRESULT>(icon));

    d.Paint();
    EXPECT_TRUE(d.DrawnIcons().empty());
    EXPECT_EQ(d.IconEraseCount(), 0);

    d.Minimize();
    d.Paint();
    EXPECT_EQ(d.IconEraseCount(), 1);
    ASSERT_EQ(d.DrawnIcons().size(), 1u);
    EXPECT_EQ(d.DrawnIcons()[0].x, (width - 32 + 1) / 2);
    EXPECT_EQ(d.DrawnIcons()[0].y, (height - 32 + 1) / 2);
    EXPECT_EQ(d.DrawnIcons()[0].icon, icon);
}

}  // namespace program_checks
