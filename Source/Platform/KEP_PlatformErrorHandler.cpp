#include "KEP_PlatformErrorHandler.h"

#include "KEP_PlatformApplication.h"
#include "KEP_Types.h"

#include <QApplication>
#include <QMessageBox>
#include <cstdio>
#include <new>
#include <stdexcept>

namespace {

TErrorPresenter& Presenter() {
    static TErrorPresenter P;
    return P;
}

bool DialogOpen = false;

} // namespace

void SetErrorPresenter(TErrorPresenter NewPresenter) { Presenter() = std::move(NewPresenter); }

std::string ExceptionMessage(std::exception_ptr Error) {
    try {
        std::rethrow_exception(Error);
    } catch (const EKEPAssertion& E) {
        std::string Text = E.what();
        Text += " (" + E.Module() + ", line " + std::to_string(E.Line()) + ")";
        if (!E.Detail().empty()) Text += ": " + E.Detail();
        return Text;
    } catch (const std::bad_alloc&) {
        // The library's own texts for these name types ("std::bad_alloc", "basic_string::..."),
        // which tell a user nothing.
        return "Not enough memory to complete the operation";
    } catch (const std::length_error&) {
        return "Not enough memory to complete the operation (a size beyond what can be held)";
    } catch (const std::logic_error&) {
        // Only the program's own faults raise these ("vector::_M_range_check", "stoi").
        return "Internal error: the operation was stopped";
    } catch (const std::exception& E) {
        return E.what();
    } catch (...) {
        return "Unknown error";
    }
}

void ReportErrorMessage(const std::string& Message) {
    std::fprintf(stderr, "Tonvik: %s\n", Message.c_str());
    if (Presenter()) {
        Presenter()(Message);
        return;
    }
    // While the program ends on request nobody is there to answer a dialog: the standard error
    // stream is where the report goes.
    if (DialogOpen || !QApplication::instance() || ApplicationEndRequested()) return;
    DialogOpen = true;
    QMessageBox::critical(QApplication::activeWindow(), QStringLiteral("Error"),
                          QString::fromStdString(Message));
    DialogOpen = false;
}

void ReportCurrentException() { ReportErrorMessage(ExceptionMessage(std::current_exception())); }
