// One experiment done twice: by pressing the window's buttons between its clock's ticks, and by
// kolonia-batch running the same commands from a script. Both must end with the same colony file,
// the same picture and the same counts.
#include "Unit1.h"

#include "batch_test_support.h"
#include "random.h"

#include <QDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using batchtest::ReadFile;

TEST(WindowAndBatch, SameCommandsGiveTheSameFilePictureAndCounts)
{
    batchtest::TScratchDir windowDir, batchDir;
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(QString::fromStdString(windowDir.Path())));

    auto form = std::make_unique<TForm1>();
    form->Timer1->stop(); // ticks are run one by one below, so nothing else advances the colony
    std::vector<std::string> labels;
    auto click = [&](QPushButton* button) { QTest::mouseClick(button, Qt::LeftButton); };
    auto ticks = [&](int n) {
        for (int i = 0; i < n; ++i) {
            form->Timer1Timer();
            form->Timer1->stop();
        }
    };
    auto label = [&](QPushButton* button) {
        click(button);
        labels.push_back(form->Label1->text().toStdString());
    };

    click(form->Button3);
    click(form->Button3);
    click(form->Button4);
    ticks(40);
    label(form->Button1);
    click(form->Button7);
    ticks(3);
    label(form->Button2);
    click(form->Button8);
    click(form->Button3);
    ticks(2);
    label(form->Button6);
    click(form->Button9);
    const std::vector<uint32_t> windowPicture = form->Image1->Canvas().Pixels();
    form.reset();
    ASSERT_TRUE(QDir::setCurrent(previous));

    const batchtest::TToolRun run =
        batchtest::RunTool(batchDir.Path(), {},
                           "birth\nbirth\nrandom-age\ntick 40\nmen\nwar\ntick 3\nwomen\n"
                           "children\nbirth\ntick 2\ntotal\nsave\npicture p.png\n");
    EXPECT_EQ(run.Status, 0);
    EXPECT_EQ(run.Err, "");
    EXPECT_EQ(run.Out, labels[0] + "\n" + labels[1] + "\n" + labels[2] + "\n");

    const std::string windowFile = ReadFile(windowDir / "kolon.txt");
    EXPECT_FALSE(windowFile.empty());
    // Byte for byte; the files are large, so only the verdict is printed.
    EXPECT_TRUE(ReadFile(batchDir / "kolon.txt") == windowFile) << "the two kolon.txt differ";
    EXPECT_TRUE(batchtest::DecodePng(ReadFile(batchDir / "p.png")).Pixels == windowPicture)
        << "the two pictures differ";
}

} // namespace
