// The voice tests need a Qt application object (for the WebSocket and the event loops of the
// voice and server threads); the main thread runs nested event loops only while a test waits.
#include <QCoreApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
