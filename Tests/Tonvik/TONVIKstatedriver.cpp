// Test support for the real program: loaded into the Tonvik binary with LD_PRELOAD, it drives
// the program's own windows, through their menus, keys and mouse, into the state that
// TONVIK_DRIVE_STATE names and then writes the file TONVIK_DRIVE_READY (its text names the
// state), so a test can act on the program there (send it a signal). States:
//   main        the main window at rest
//   training    training started and the audio running
//   survey      a full test answered to its end (Space skips), the survey open with its set-up
//               field "Headphones" and its age field "33" filled in, no gender chosen
//   setup       the setup dialog open
//   filedialog  "Select an MP3 file" open
//   password    the result viewer's password question open (the viewer's file dialog is
//               answered with TONVIK_DRIVE_FILE)
//   messagebox  a message box open (the result viewer on an installation without its hash)
//   exit        the main window at rest; once the file TONVIK_DRIVE_READY + ".go" exists the
//               menu's Exit closes the program, and every message box shown after that has its
//               text appended to TONVIK_DRIVE_READY + ".dialogs" and is answered with OK
#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <QFileDialog>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <cstdlib>

namespace {

QString Env(const char* Name) { return QString::fromLocal8Bit(std::getenv(Name) ? std::getenv(Name) : ""); }

QMainWindow* MainWindow() {
    for (QWidget* W : QApplication::topLevelWidgets())
        if (auto* M = qobject_cast<QMainWindow*>(W); M && M->isVisible()) return M;
    return nullptr;
}

// A menu command by its caption (not a submenu's title).
QAction* Command(QMainWindow* Main, const QString& Text) {
    for (QAction* A : Main->findChildren<QAction*>())
        if (A->text() == Text && !A->menu()) return A;
    return nullptr;
}

// Runs F from the event loop: a modal dialog it opens runs its loop there, and the polling
// timer (which Qt never fires again while its own slot runs) goes on.
template <class F> void Later(F Fn) { QTimer::singleShot(0, qApp, Fn); }

void Append(const QString& Name, const QString& Text) {
    QFile F(Name);
    if (F.open(QIODevice::Append)) F.write((Text + "\n").toUtf8());
}

void Ready(const QString& State) {
    const QString Name = Env("TONVIK_DRIVE_READY");
    QFile F(Name + ".tmp");
    if (F.open(QIODevice::WriteOnly)) F.write(State.toUtf8());
    F.close();
    QFile::rename(Name + ".tmp", Name);
}

void ClickClient(QMainWindow* Main, int X, int Y, bool Double) {
    QWidget* Target = Main->centralWidget()->childAt(X, Y);
    if (!Target) return;
    const QPoint At = Target->mapFrom(Main->centralWidget(), QPoint(X, Y));
    if (Double)
        QTest::mouseDClick(Target, Qt::LeftButton, {}, At);
    else
        QTest::mouseClick(Target, Qt::LeftButton, {}, At);
}

struct TDriver {
    QString State = Env("TONVIK_DRIVE_STATE");
    int Phase = 0;
    bool Done = false;
    bool Accepting = false;

    void Step() {
        QMainWindow* Main = MainWindow();
        QWidget* Modal = QApplication::activeModalWidget();
        if (State == "exit" && Phase == 2) {
            if (auto* Box = qobject_cast<QMessageBox*>(Modal)) {
                Append(Env("TONVIK_DRIVE_READY") + ".dialogs", Box->text());
                Box->done(QMessageBox::Ok);
            }
            return;
        }
        if (Done || !Main) return;
        if (Phase == 0) {
            Phase = 1;
            if (State == "training") {
                Later([Main] {
                    Command(Main, "&Gain")->trigger();
                    ClickClient(Main, 18, 14, false); // the media button
                });
            } else if (State == "survey") {
                Later([Main] { Command(Main, "Start")->trigger(); });
            } else if (State == "setup") {
                Later([Main] { Command(Main, "&Audio")->trigger(); });
            } else if (State == "filedialog") {
                Later([Main] { ClickClient(Main, 150, 14, true); }); // the audio file's name
            } else if (State == "password" || State == "messagebox") {
                Later([Main] { Command(Main, "Decrypt TVK file...")->trigger(); });
            }
            return;
        }
        if (State == "main" || State == "training" || State == "exit") {
            if (State == "exit") {
                if (!QFile::exists(Env("TONVIK_DRIVE_READY") + ".go")) {
                    if (!QFile::exists(Env("TONVIK_DRIVE_READY"))) Ready(State);
                    return;
                }
                Phase = 2;
                Later([Main] { Command(Main, "E&xit")->trigger(); });
                return;
            }
            Finish();
        } else if (State == "survey") {
            if (auto* Survey = qobject_cast<QDialog*>(Modal); Survey && Survey->windowTitle() == "Survey") {
                const auto Edits = Survey->findChildren<QLineEdit*>();
                if (Edits.size() != 2) return;
                Edits[0]->setText("Headphones");
                Edits[1]->setText("33");
                Finish();
            } else if (!Modal) {
                // Skips while the answers are open (presses during the lock-out do nothing).
                Later([Main] {
                    QKeyEvent Press(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, " ");
                    QKeyEvent Release(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, " ");
                    QApplication::sendEvent(Main, &Press);
                    QApplication::sendEvent(Main, &Release);
                });
            }
        } else if (State == "setup") {
            if (Modal && Modal->windowTitle() == "Setup") Finish();
        } else if (State == "filedialog") {
            if (qobject_cast<QFileDialog*>(Modal)) Finish();
        } else if (State == "password") {
            if (auto* Files = qobject_cast<QFileDialog*>(Modal); Files && !Accepting) {
                Accepting = true;
                Later([Files = QPointer<QFileDialog>(Files), this] {
                    Accepting = false;
                    if (!Files) return;
                    // Typed, as a person would: selectFile() alone may meet a folder view that has
                    // not been read yet.
                    Files->selectFile(Env("TONVIK_DRIVE_FILE"));
                    if (auto* Name = Files->findChild<QLineEdit*>("fileNameEdit"))
                        Name->setText(Env("TONVIK_DRIVE_FILE"));
                    static_cast<QDialog*>(Files)->accept(); // its own accept() is protected
                });
            } else if (qobject_cast<QInputDialog*>(Modal)) {
                Finish();
            }
        } else if (State == "messagebox") {
            if (qobject_cast<QMessageBox*>(Modal)) Finish();
        }
    }

    void Finish() {
        Done = true;
        Ready(State);
    }
};

void StartDriver() {
    if (Env("TONVIK_DRIVE_STATE").isEmpty()) return;
    auto* Timer = new QTimer(QCoreApplication::instance());
    auto* Driver = new TDriver;
    QObject::connect(Timer, &QTimer::timeout, Timer, [Driver] { Driver->Step(); });
    QObject::connect(Timer, &QObject::destroyed, [Driver] { delete Driver; });
    Timer->start(20);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(StartDriver)
