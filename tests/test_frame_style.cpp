// The group box frame drawn in lines where Fusion would draw its picture (reading it
// loads every image plugin): below the title, around the contents; other styles keep theirs.
#include "window/FrameStyle.h"

#include <QGroupBox>
#include <QImage>
#include <QStyleFactory>
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

namespace {

QImage Drawn(QGroupBox& box)
{
    QImage image(box.size(), QImage::Format_ARGB32);
    box.render(&image);
    return image;
}

TEST(FrameStyle, OutlinesAFusionGroupBoxBelowItsTitle)
{
    struct Case {
        const char* name;
        const char* title;
        int titleRows; // rows above the frame that stay the window's colour
    };
    const Case cases[] = {{"titled", "Boîte de saisie", 16}, {"untitled", "", 3}};
    for (const Case& c : cases) {
        auto style = std::make_unique<FrameStyle>();
        style->setBaseStyle(QStyleFactory::create("Fusion"));
        QGroupBox box(c.title);
        box.setStyle(style.get());
        box.resize(153, 425);
        const QImage image = Drawn(box);
        const QColor window = box.palette().color(QPalette::Window);
        const int x = box.width() - 8; // right of the title
        int top = 0;
        while (top < box.height() && QColor(image.pixel(x, top)).lightness() >= window.lightness())
            ++top;
        SCOPED_TRACE(c.name);
        EXPECT_GE(top, c.titleRows);
        EXPECT_LT(top, c.titleRows + 8);
        // The outline all round: bottom row and right column, darker than the window.
        EXPECT_LT(QColor(image.pixel(x, box.height() - 1)).lightness(), window.lightness());
        EXPECT_LT(QColor(image.pixel(box.width() - 1, box.height() / 2)).lightness(), window.lightness());
        EXPECT_LT(QColor(image.pixel(1, box.height() / 2)).lightness(), window.lightness());
    }
}

// Whether Qt has loaded any image-format plugin into this process: reading any picture
// loads them all.
bool ImagePluginsLoaded()
{
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find("/imageformats/") != std::string::npos)
            return true;
    return false;
}

TEST(FrameStyle, ReadsNoPicture)
{
    ASSERT_FALSE(ImagePluginsLoaded());
    auto style = std::make_unique<FrameStyle>();
    style->setBaseStyle(QStyleFactory::create("Fusion"));
    QGroupBox box("Boîte de saisie");
    box.setStyle(style.get());
    box.resize(153, 425);
    Drawn(box);
    EXPECT_FALSE(ImagePluginsLoaded());
}

TEST(FrameStyle, LeavesOtherStylesFramesToThem)
{
    QGroupBox plain("Boîte de saisie"), framed("Boîte de saisie");
    auto windows = std::unique_ptr<QStyle>(QStyleFactory::create("Windows"));
    auto style = std::make_unique<FrameStyle>();
    style->setBaseStyle(QStyleFactory::create("Windows"));
    plain.setStyle(windows.get());
    framed.setStyle(style.get());
    plain.resize(153, 425);
    framed.resize(153, 425);
    EXPECT_EQ(Drawn(plain), Drawn(framed));
}

} // namespace
