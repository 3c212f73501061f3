// The group box frame drawn in lines where Fusion would draw its picture (reading it
// loads every image plugin): where stock Fusion puts its own, whichever Qt this is built
// with, below the title and around the contents; other styles keep theirs.
#include "window/Fonts.h"
#include "window/FrameStyle.h"

#include <QGroupBox>
#include <QImage>
#include <QPainter>
#include <QStyleFactory>
#include <QStyleOption>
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

// The outline's place: the first row from the top, right of the title, and the first
// column from the left, halfway down, that are darker than the window.
struct Edges {
    int top;
    int left;
    bool operator==(const Edges&) const = default;
};

Edges FrameEdges(QGroupBox& box)
{
    const QImage image = Drawn(box);
    const int window = box.palette().color(QPalette::Window).lightness();
    const auto dark = [&](int x, int y) { return QColor(image.pixel(x, y)).lightness() < window; };
    Edges edges{0, 0};
    while (edges.top < box.height() && !dark(box.width() - 8, edges.top))
        ++edges.top;
    while (edges.left < box.width() && !dark(edges.left, box.height() / 2))
        ++edges.left;
    return edges;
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

// What paints after the frame (the title, the children of a box drawn into one picture)
// finds the painter as it was.
TEST(FrameStyle, LeavesThePainterAsItFoundIt)
{
    struct Case {
        const char* name;
        QPen pen;
        QBrush brush;
        QPainter::RenderHints hints;
    };
    const Case cases[] = {
        {"antialiased, a wide pen, a brush", QPen(Qt::blue, 3), QBrush(Qt::green),
         QPainter::Antialiasing | QPainter::TextAntialiasing},
        {"no hints, no pen, no brush", QPen(Qt::NoPen), QBrush(Qt::NoBrush), {}},
        {"a dashed pen and a pattern", QPen(Qt::red, 1, Qt::DashLine), QBrush(Qt::black, Qt::Dense4Pattern),
         QPainter::SmoothPixmapTransform},
    };
    auto style = std::make_unique<FrameStyle>();
    style->setBaseStyle(QStyleFactory::create("Fusion"));
    QGroupBox box("Boîte de saisie");
    box.setStyle(style.get());
    box.resize(153, 425);
    QStyleOptionGroupBox option;
    option.initFrom(&box);
    option.rect = box.rect();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QImage image(box.size(), QImage::Format_ARGB32);
        QPainter painter(&image);
        painter.setPen(c.pen);
        painter.setBrush(c.brush);
        painter.setRenderHints(painter.renderHints(), false);
        painter.setRenderHints(c.hints);
        style->drawPrimitive(QStyle::PE_FrameGroupBox, &option, &painter, &box);
        EXPECT_TRUE(painter.pen() == c.pen) << "pen " << qPrintable(painter.pen().color().name()) << " width "
                                            << painter.pen().width() << " style " << painter.pen().style();
        EXPECT_TRUE(painter.brush() == c.brush)
            << "brush " << qPrintable(painter.brush().color().name()) << " style " << painter.brush().style();
        EXPECT_EQ(painter.renderHints().toInt(), c.hints.toInt())
            << "render hints as flags: 1 antialiasing, 2 text antialiasing, 4 smooth pixmaps";
    }
}

// Last: stock Fusion draws from its picture, which loads the image plugins.
TEST(FrameStyle, PutsTheFrameWhereStockFusionDoes)
{
    struct Case {
        const char* title;
        int pixels; // the program's font at this height; 0 for Qt's default
    };
    // The program's 11 px; a small font, where the frame clears the title's indicator height
    // rather than the text; a large one.
    const Case cases[] = {{"Boîte de saisie", 11}, {" Settings ", 11},     {" Settings ", 8},
                          {"Boîte de saisie", 19}, {"Boîte de saisie", 0}, {"", 11}};
    auto stock = std::unique_ptr<QStyle>(QStyleFactory::create("Fusion"));
    for (const Case& c : cases) {
        auto style = std::make_unique<FrameStyle>();
        style->setBaseStyle(QStyleFactory::create("Fusion"));
        QGroupBox plain(c.title), framed(c.title);
        plain.setStyle(stock.get());
        framed.setStyle(style.get());
        for (QGroupBox* box : {&plain, &framed}) {
            if (c.pixels)
                box->setFont(FormFont(c.pixels));
            box->resize(153, 425);
        }
        SCOPED_TRACE(std::string("'") + c.title + "' at " + std::to_string(c.pixels) + " px");
        const Edges want = FrameEdges(plain), drawn = FrameEdges(framed);
        EXPECT_EQ(drawn.top, want.top);
        EXPECT_EQ(drawn.left, want.left);
        // Below the title, when there is one.
        EXPECT_GE(drawn.top, *c.title ? framed.fontMetrics().height() / 2 : 1);
        // The outline all round: bottom row and right column, darker than the window.
        const QImage image = Drawn(framed);
        const int window = framed.palette().color(QPalette::Window).lightness();
        EXPECT_LT(QColor(image.pixel(framed.width() - 8, framed.height() - 1)).lightness(), window);
        EXPECT_LT(QColor(image.pixel(framed.width() - 1, framed.height() / 2)).lightness(), window);
    }
}

} // namespace
