/*
 * Lets the user edit the driver's settings in a modal dialog and queues work for the Qt event
 * loop. The device rows follow the order of a device list taken once when the dialog is built, so
 * a row number is also an index into that list. Choosing another device refills the rates, and the
 * settings are written only after OK.
 */
#include "KEP_AsioPortAudioPanel.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QMetaObject>

namespace {

// Selects Wanted if the device offers it, else the device's default rate; failing both, the box
// stays on its first entry. A Wanted of 0, meaning no saved rate, is never found and so leads to
// the default.
void FillRates(QComboBox& Box, const TKEPPortAudioDevice& Device, double Wanted) {
    Box.clear();
    for (double R : KEPSupportedSampleRates(Device)) Box.addItem(QString("%1 Hz").arg(R, 0, 'f', 0), R);
    const int At = Box.findData(Wanted);
    if (At >= 0)
        Box.setCurrentIndex(At);
    else if (const int Default = Box.findData(Device.DefaultSampleRate); Default >= 0)
        Box.setCurrentIndex(Default);
}

} // namespace

TKEPPanelResult KEPShowPortAudioPanel(TKEPPortAudioSettings& Settings) {
    // A process with only a QCoreApplication cannot show widgets, so the cast has to find a full
    // QApplication.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return TKEPPanelResult::Unavailable;
    const std::vector<TKEPPortAudioDevice> Devices = KEPPortAudioOutputDevices();
    const TKEPPortAudioDevice Current = KEPChoosePortAudioDevice(Settings.Device);

    QDialog Dialog;
    Dialog.setWindowTitle("KEP PortAudio");
    auto* Form = new QFormLayout(&Dialog);
    auto* DeviceBox = new QComboBox(&Dialog);
    auto* RateBox = new QComboBox(&Dialog);
    auto* SizeBox = new QComboBox(&Dialog);
    for (std::size_t i = 0; i < Devices.size(); ++i) {
        DeviceBox->addItem(QString::fromStdString(Devices[i].Name), static_cast<int>(i));
        if (Devices[i].Index == Current.Index) DeviceBox->setCurrentIndex(static_cast<int>(i));
    }
    for (int32_t S = TKEPPortAudioSettings::MinBufferSize; S <= TKEPPortAudioSettings::MaxBufferSize; S *= 2)
        SizeBox->addItem(QString::number(S), S);
    // A saved size that the doubling steps miss gets its own entry; otherwise nothing would be
    // selected and OK would store 0.
    if (SizeBox->findData(Settings.BufferSize) < 0)
        SizeBox->addItem(QString::number(Settings.BufferSize), Settings.BufferSize);
    SizeBox->setCurrentIndex(SizeBox->findData(Settings.BufferSize));
    // Filled by hand, since the device was selected before the signal below was connected.
    if (Current.Index >= 0) FillRates(*RateBox, Current, Settings.SampleRate);
    // The rate selected so far is read before FillRates clears the box, so it survives a change of
    // device if the new one supports it. The captured locals live until exec has returned.
    QObject::connect(DeviceBox, &QComboBox::currentIndexChanged, &Dialog, [&](int Row) {
        if (Row >= 0 && static_cast<std::size_t>(Row) < Devices.size())
            FillRates(*RateBox, Devices[static_cast<std::size_t>(Row)], RateBox->currentData().toDouble());
    });
    Form->addRow("Output device", DeviceBox);
    Form->addRow("Sample rate", RateBox);
    Form->addRow("Buffer size (samples)", SizeBox);
    auto* Buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &Dialog);
    QObject::connect(Buttons, &QDialogButtonBox::accepted, &Dialog, &QDialog::accept);
    QObject::connect(Buttons, &QDialogButtonBox::rejected, &Dialog, &QDialog::reject);
    Form->addRow(Buttons);

    if (Dialog.exec() != QDialog::Accepted) return TKEPPanelResult::Cancelled;
    const int Row = DeviceBox->currentIndex();
    if (Row >= 0 && static_cast<std::size_t>(Row) < Devices.size())
        Settings.Device = Devices[static_cast<std::size_t>(Row)].Name;
    // With no rate to choose from, the earlier setting is kept.
    if (RateBox->currentIndex() >= 0) Settings.SampleRate = RateBox->currentData().toDouble();
    Settings.BufferSize = SizeBox->currentData().toInt();
    return TKEPPanelResult::Accepted;
}

void KEPPostToUserInterface(std::function<void()> Work) {
    QCoreApplication* App = QCoreApplication::instance();
    if (!App) return;
    // A queued call runs only once control is back in the event loop, even when posted from the Qt
    // thread itself; controlPanel relies on this to return before the reset request goes out.
    QMetaObject::invokeMethod(App, std::move(Work), Qt::QueuedConnection);
}
