// Screenshots for checking by eye that are checked by the test as well: each picture has the
// window's size and something drawn on the background, and (checked at the end) differs from the
// same screen in the other theme.
#pragma once

#include <gtest/gtest.h>

#include <QImage>

#include <map>
#include <utility>

#include "harness.h"

namespace sorvil::test {

struct Shots {
    std::map<std::pair<QString, bool>, QImage> taken;  // (name with language, dark) -> image

    // Writes "<name>_<lang>_<light|dark>.png".
    void take(ShellHarness& h, const QString& name, const QString& lang, bool dark) {
        const QString file = QString("%1_%2_%3.png").arg(name, lang, dark ? "dark" : "light");
        const QString path = h.screenshot(file);
        ASSERT_FALSE(path.isEmpty()) << file.toStdString();
        QImage image(path);
        ASSERT_FALSE(image.isNull()) << file.toStdString();
        EXPECT_EQ(image.size(), h.view->size() * h.view->devicePixelRatio()) << file.toStdString();
        QImage blank(image.size(), image.format());
        blank.fill(h.app->theme()->background());
        EXPECT_NE(image, blank) << file.toStdString() << " shows only the background";
        taken[{name + "_" + lang, dark}] = std::move(image);
    }

    void checkThemesDiffer() const {
        for (const auto& [key, image] : taken) {
            if (key.second) continue;
            const auto twin = taken.find({key.first, true});
            ASSERT_NE(twin, taken.end()) << key.first.toStdString();
            EXPECT_NE(image, twin->second) << key.first.toStdString() << " looks the same dark";
        }
    }
};

}  // namespace sorvil::test
