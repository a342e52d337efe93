// The yardstick for the start-up benchmark: a bare Qt Widgets window with a
// few labels, entries and buttons, and nothing else.
#include <QApplication>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Bare window"));
    auto* grid = new QGridLayout(&window);
    grid->addWidget(new QLabel(QStringLiteral("Heading")), 0, 0);
    grid->addWidget(new QLabel(QStringLiteral("Address")), 1, 0);
    grid->addWidget(new QLineEdit(QStringLiteral("127.0.0.1")), 2, 0);
    grid->addWidget(new QLabel(QStringLiteral("Port")), 3, 0);
    grid->addWidget(new QLineEdit(QStringLiteral("22")), 4, 0);
    grid->addWidget(new QPushButton(QStringLiteral("First")), 5, 0);
    grid->addWidget(new QPushButton(QStringLiteral("Second")), 6, 0);
    grid->addWidget(new QLabel(QStringLiteral("Footer")), 7, 0);
    window.show();
    return app.exec();
}
