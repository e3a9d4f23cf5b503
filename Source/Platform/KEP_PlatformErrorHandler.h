// The application's global handler of uncaught exceptions.
//
// Every exception that would leave an event handler is reported here instead: its message is
// written to the standard error stream and shown in a modal error dialog (caption "Error"), and
// the program goes on with the next event. EKEPAssertion adds its module path and line to the
// text. While one dialog is open, further reports only go to the standard error stream, so a
// failing timer cannot stack dialogs; once the program has been asked to end
// (ApplicationEndRequested), reports only go there too.
//
// Two ways in, used together: TKEPApplication (KEP_PlatformApplication.h) catches what escapes
// any event delivered by Qt, and Guarded() wraps a handler so its exceptions never travel through the
// toolkit's frames (which is also what makes handlers safe under a plain QApplication, as in tests).
//
// SetErrorPresenter replaces the dialog (tests record the messages instead); an empty function
// restores the dialog. Thread: user-interface thread.
#pragma once

#include <exception>
#include <functional>
#include <string>
#include <utility>

using TErrorPresenter = std::function<void(const std::string& Message)>;

void SetErrorPresenter(TErrorPresenter Presenter);

// The text shown for an exception.
std::string ExceptionMessage(std::exception_ptr Error);

// Reports the exception being handled; call only inside a catch block.
void ReportCurrentException();
void ReportErrorMessage(const std::string& Message);

template <class F> auto Guarded(F Handler) {
    return [Handler = std::move(Handler)](auto&&... Args) {
        try {
            Handler(std::forward<decltype(Args)>(Args)...);
        } catch (...) {
            ReportCurrentException();
        }
    };
}
