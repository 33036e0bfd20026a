#include <QCoreApplication>

#include <gtest/gtest.h>

// Text conversions need the application's locale set up, as in the program.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
