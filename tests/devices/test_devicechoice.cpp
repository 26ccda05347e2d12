// Which device the rebuilt device list selects.
#include "devices/KvDeviceChoice.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

TEST(DeviceChoice, TheChosenDeviceComesBackUnlessAnotherWasChosen) {
    const QStringList both{u"ttyS0"_s, u"ttyUSB0"_s}, without{u"ttyS0"_s};
    struct Step {
        const char* chose; // the user's choice before the rebuild, if any
        const char* shown; // what the list shows before it
        QStringList listed;
        int selected;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    } cases[] = {
        {"goes and returns", {{nullptr, "ttyUSB0", without, -1}, {nullptr, "ttyS0", both, 1}}},
        {"gone twice",
         {{nullptr, "ttyUSB0", without, -1},
          {nullptr, "ttyS0", without, -1},
          {nullptr, "ttyS0", both, 1}}},
        {"another chosen meanwhile",
         {{nullptr, "ttyUSB0", without, -1}, {"ttyS0", "ttyS0", both, -1}}},
        // A list rebuilt while the device stays starts at its first entry.
        {"still listed", {{"ttyUSB0", "ttyUSB0", both, -1}}},
        {"nothing chosen", {{nullptr, "", both, -1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TKvDeviceChoice choice;
        for (const Step& s : c.steps) {
            if (s.chose)
                choice.UserChose(QString::fromLatin1(s.chose));
            choice.Before(QString::fromLatin1(s.shown));
            EXPECT_EQ(choice.After(s.listed), s.selected);
        }
    }
}
