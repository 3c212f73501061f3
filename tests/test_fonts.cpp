// The fields' font fitting: five of the widest characters of a number must show whole.
// A face that ignores stretch is Windows' raster "MS Sans Serif", which no Linux font
// shows (Qt's FreeType engine narrows even a bitmap font's advances), so the faces are
// described by a table and measured from it.
#include "window/Fonts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>

namespace {

// A face as the measure sees it: its widest five at its own width, the stretch at which
// it is drawn when none is asked for, and whether asking changes anything.
struct Face {
    int natural;
    int own;
    bool followsStretch;
};

// Measures by family from the table, counting the measures (each costs a font engine).
struct Measure {
    std::map<QString, Face> faces;
    QString fallback; // what a family missing from the table is drawn with
    int count = 0;

    int operator()(const QFont& font)
    {
        ++count;
        const auto found = faces.find(font.family());
        const Face& face = found != faces.end() ? found->second : faces.at(fallback);
        if (!face.followsStretch || font.stretch() == QFont::AnyStretch)
            return face.natural;
        return static_cast<int>(std::lround(double(face.natural) * font.stretch() / face.own));
    }
};

TEST(FittedFont, FindsTheLeastNarrowingOrTheScalableFaceWhenStretchDoesNothing)
{
    const Face narrow{53, 75, true};   // Liberation Sans Narrow, bold, 19 px
    const Face normal{64, 100, true};  // a face of normal width
    const Face raster{58, 100, false}; // one width per size
    struct Case {
        const char* name;
        std::map<QString, Face> faces;
        QString fallback;
        QString family; // what the field is drawn with
        bool stretched; // narrowed by stretch
        bool fits;
        int maxMeasures;
    };
    const QString kRaster = "MS Sans Serif", kScalable = "Microsoft Sans Serif";
    const Case cases[] = {
        {"already fits", {{kRaster, Face{40, 100, true}}}, kRaster, kRaster, false, true, 1},
        {"a narrow face, narrowed further", {{kRaster, narrow}}, kRaster, kRaster, true, true, 6},
        {"a face of normal width", {{kRaster, normal}}, kRaster, kRaster, true, true, 6},
        {"the first guess at the face's own stretch", {{kRaster, Face{53, 67, true}}}, kRaster, kRaster, true, true, 8},
        {"a raster face: its scalable substitute fits",
         {{kRaster, raster}, {kScalable, Face{46, 100, true}}},
         kRaster,
         kScalable,
         false,
         true,
         4},
        {"a raster face: its scalable substitute narrowed",
         {{kRaster, raster}, {kScalable, normal}},
         kRaster,
         kScalable,
         true,
         true,
         10},
        {"a raster face and no substitute: kept as it is", {{kRaster, raster}}, kRaster, kRaster, false, false, 6},
        {"neither narrows: the narrower scalable face",
         {{kRaster, raster}, {kScalable, Face{52, 100, false}}},
         kRaster,
         kScalable,
         false,
         false,
         6},
        {"neither narrows: the narrower raster face",
         {{kRaster, raster}, {kScalable, Face{62, 100, false}}},
         kRaster,
         kRaster,
         false,
         false,
         6},
    };
    const int room = 48;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Measure measure{c.faces, c.fallback};
        QFont font(kRaster);
        font.setPixelSize(19);
        font.setBold(true);
        const QFont fitted = FittedFont(font, room, std::ref(measure));
        EXPECT_EQ(fitted.family().toStdString(), c.family.toStdString());
        EXPECT_EQ(fitted.stretch() != QFont::AnyStretch, c.stretched) << fitted.stretch();
        EXPECT_EQ(fitted.pixelSize(), 19);
        EXPECT_TRUE(fitted.bold());
        EXPECT_LE(measure.count, c.maxMeasures);
        Measure again{c.faces, c.fallback};
        EXPECT_EQ(again(fitted) <= room, c.fits) << again(fitted);
        if (c.stretched) {
            // As little narrowing as will do, within rounding.
            QFont wider = fitted;
            wider.setStretch(fitted.stretch() + 3);
            EXPECT_GT(again(wider), room) << fitted.stretch();
        }
    }
}

} // namespace
