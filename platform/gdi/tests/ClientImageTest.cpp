// The window's client image: sized to the client area, kept between draws,
// restarted on a size change and dropped with its window.
#include <gtest/gtest.h>

#include <thread>

#include "gdi/ClientImage.h"
#include "win/Window.h"

namespace {

using namespace win;

HWND MakeWindow(int width, int height)
{
    static bool registered = [] {
        WNDCLASSA c{};
        c.lpfnWndProc = DefWindowProcA;
        c.lpszClassName = "Client image test class";
        return RegisterClassA(&c) != 0;
    }();
    EXPECT_TRUE(registered);
    return CreateWindowExA(0, "Client image test class", "", WS_POPUP, 0, 0, width, height, nullptr, nullptr,
                           nullptr, nullptr);
}

TEST(ClientImage, FollowsTheClientSizeAndItsWindow)
{
    HWND w = MakeWindow(64, 48);
    ASSERT_NE(w, nullptr);
    EXPECT_FALSE(gdi::GetWindowClientImage(w).has_value());  // nothing drawn yet

    ASSERT_TRUE(gdi::DrawWindowClientImage(w, [](gdi::Bitmap& b) {
        EXPECT_EQ(b.width, 64);
        EXPECT_EQ(b.height, 48);
        b.at(3, 2) = 0xFF112233u;
    }));
    // The pixels stay between draws.
    ASSERT_TRUE(gdi::DrawWindowClientImage(w, [](gdi::Bitmap& b) { EXPECT_EQ(b.at(3, 2), 0xFF112233u); }));
    auto copy = gdi::GetWindowClientImage(w);
    ASSERT_TRUE(copy.has_value());
    EXPECT_EQ(copy->at(3, 2), 0xFF112233u);
    // What tests save: the PNG of the image reads back pixel for pixel.
    std::string clsid;
    for (const gdi::ImageEncoder& encoder : gdi::ImageEncoders())
        if (encoder.mimeType == u"image/png")
            clsid = encoder.clsid;
    const std::optional<std::string> png = gdi::EncodeImage(*copy, clsid);
    ASSERT_TRUE(png.has_value());
    auto back = gdi::DecodeImage({reinterpret_cast<const uint8_t*>(png->data()), png->size()});
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->pixels, copy->pixels);

    // A new client size: the old image no longer answers, the next draw starts black.
    ASSERT_TRUE(SetWindowPos(w, nullptr, 0, 0, 80, 20, SWP_NOMOVE | SWP_NOZORDER));
    EXPECT_FALSE(gdi::GetWindowClientImage(w).has_value());
    ASSERT_TRUE(gdi::DrawWindowClientImage(w, [](gdi::Bitmap& b) {
        EXPECT_EQ(b.width, 80);
        EXPECT_EQ(b.height, 20);
        EXPECT_EQ(b.at(3, 2), 0u);
    }));

    ASSERT_TRUE(DestroyWindow(w));
    EXPECT_FALSE(gdi::GetWindowClientImage(w).has_value());
    EXPECT_FALSE(gdi::DrawWindowClientImage(w, [](gdi::Bitmap&) { ADD_FAILURE() << "drawn after destroy"; }));
}

TEST(ClientImage, EmptyClientAreaIsNotDrawn)
{
    HWND w = MakeWindow(0, 0);
    ASSERT_NE(w, nullptr);
    EXPECT_FALSE(gdi::DrawWindowClientImage(w, [](gdi::Bitmap&) { ADD_FAILURE() << "drawn while empty"; }));
    DestroyWindow(w);
}

}  // namespace
