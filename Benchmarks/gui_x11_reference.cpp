// The yardstick of the window measurement (gui_x11_cpu.sh): a plain Qt window of the main
// window's size in which every mouse move with the left button held repaints a strip the size
// of a slider (179 x 8) and changes the text of one label, as a slider move in the main window
// does. Quits after the given number of seconds (default 60).
#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <cstdlib>

namespace {

class TStrip : public QWidget {
public:
    using QWidget::QWidget;
    void SetFraction(double Value) {
        FFraction = Value;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter P(this);
        P.fillRect(rect(), QColor(149, 138, 131));
        P.fillRect(QRect(1, 1, static_cast<int>((width() - 2) * FFraction), height() - 2), Qt::black);
        P.setPen(QColor(32, 32, 32));
        P.drawRect(rect().adjusted(0, 0, -1, -1));
    }

private:
    double FFraction = 0.5;
};

class TReferenceWindow : public QWidget {
public:
    TReferenceWindow() {
        setWindowTitle(QStringLiteral("Reference"));
        resize(328, 335);
        FStrip = new TStrip(this);
        FStrip->setGeometry(76, 276, 179, 8);
        FLabel = new QLabel(QStringLiteral("1000 Hz"), this);
        FLabel->setGeometry(261, 274, 56, 14);
        FLabel->setAlignment(Qt::AlignCenter);
    }

protected:
    void mouseMoveEvent(QMouseEvent* Event) override {
        if (!(Event->buttons() & Qt::LeftButton)) return;
        const double X = Event->position().x() - FStrip->x();
        const double Fraction = std::clamp(X / FStrip->width(), 0.0, 1.0);
        FStrip->SetFraction(Fraction);
        FLabel->setText(QString::number(static_cast<int>(20 + Fraction * 19980)) + QStringLiteral(" Hz"));
    }

private:
    TStrip* FStrip;
    QLabel* FLabel;
};

} // namespace

int main(int argc, char** argv) {
    QApplication App(argc, argv);
    TReferenceWindow Window;
    Window.show();
    QTimer::singleShot((argc > 1 ? std::atoi(argv[1]) : 60) * 1000, &App, &QApplication::quit);
    return QApplication::exec();
}
