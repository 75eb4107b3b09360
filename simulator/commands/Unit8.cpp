#include "commands/Unit8.h"

#include <QVBoxLayout>
#include <algorithm>
#include <optional>

#include "commands/Unit10.h"
#include "commands/command_window.h"
#include "commands/typed_inputs.h"
#include "config/settings_rows.h"
#include "shell/client_nodes.h"
#include "shell/program_state.h"
#include "shell/texts.h"
#include "ui/application.h"
#include "ui/convert.h"
#include "ui/desktop.h"
#include "ui/gui_thread.h"
#include "ui/named.h"

namespace tessivar {
namespace {

ui::SpinEdit *makeSpin(const char *name, QWidget *window) {
    auto *spin = ui::named<ui::SpinEdit>(name, window);
    spin->setSigned(false);
    // A number beyond the limits stays as typed and Send refuses it by
    // name: brought to the limit, another number would go out.
    spin->setKeepTypedValues(true);
    return spin;
}

}  // namespace

TForm8::TForm8(QWidget *owner) : ClientForm(owner, "Form8", txt::kStationCommandsCaption) {
    // Window, font and size first: the controls made below take them
    // once, instead of each being told again afterwards.
    MakeCommandWindow(this, 773, 443);
    AdvPageControl1 = ui::named<ui::PageControl>("AdvPageControl1", this);

    ui::TabSheet **sheets[] = {&AdvTabSheet1, &AdvTabSheet2, &AdvTabSheet3, &AdvTabSheet4,
                               &AdvTabSheet5, &AdvTabSheet6, &AdvTabSheet7, &AdvTabSheet8};
    ui::Label **values[][2] = {{&Label6, &Label7},   {&Label8, &Label11},  {&Label15, &Label17},
                               {&Label20, &Label22}, {&Label24, &Label27}, {&Label35, &Label37},
                               {&Label41, &Label43}, {&Label49, &Label52}};
    const char *valueNames[][2] = {{"Label6", "Label7"},   {"Label8", "Label11"},  {"Label15", "Label17"},
                                   {"Label20", "Label22"}, {"Label24", "Label27"}, {"Label35", "Label37"},
                                   {"Label41", "Label43"}, {"Label49", "Label52"}};
    ui::Label **results[] = {&Label29, &Label30, &Label31, &Label32, &Label33, &Label39, &Label45, &Label53};
    const char *resultNames[] = {"Label29", "Label30", "Label31", "Label32",
                                 "Label33", "Label39", "Label45", "Label53"};
    QPushButton **buttons[] = {&Button2, &Button3, &Button4, &Button5, &Button6, &Button7, &Button8, &Button9};

    ui::SpinEdit **spins[] = {&AdvSpinEdit1, &AdvSpinEdit2, &AdvSpinEdit3, &AdvSpinEdit4, &AdvSpinEdit5,
                              &AdvSpinEdit6, &AdvSpinEdit7, &AdvSpinEdit8, &AdvSpinEdit9, &AdvSpinEdit10};
    for (int i = 0; i < 10; ++i) *spins[i] = makeSpin(QByteArray("AdvSpinEdit" + QByteArray::number(i + 1)).constData(), this);
    ComboBoxEx1 = ui::named<ui::ComboBox>("ComboBoxEx1", this);
    ComboBoxEx2 = ui::named<ui::ComboBox>("ComboBoxEx2", this);
    ComboBoxEx3 = ui::named<ui::ComboBox>("ComboBoxEx3", this);
    Memo1 = ui::named<ui::Memo>("Memo1", this);
    Memo1->setLines({QString::fromLatin1(txt::kMemoDesign)});

    // Station-address edit of pages 0..6 (page 7 has none).
    ui::SpinEdit *station[] = {AdvSpinEdit1, AdvSpinEdit2, AdvSpinEdit3, AdvSpinEdit4,
                               AdvSpinEdit5, AdvSpinEdit6, AdvSpinEdit7, nullptr};

    for (int p = 0; p < 8; ++p) {
        const auto &text = txt::kStationCommandPages[static_cast<size_t>(p)];
        ui::TabSheet *sheet = AdvPageControl1->addPage(QStringLiteral("AdvTabSheet%1").arg(p + 1),
                                                       QString::fromLatin1(text.caption));
        *sheets[p] = sheet;
        auto *content = new QWidget(sheet);
        auto *grid = new QGridLayout;
        grid->setColumnStretch(2, 1);
        *values[p][0] = ui::named<ui::Label>(valueNames[p][0], QString::fromLatin1(txt::kServerIpDesign), this);
        *values[p][1] = ui::named<ui::Label>(valueNames[p][1], QString::fromLatin1(txt::kServerPortDesign), this);
        AddInputRow(grid, QString::fromLatin1(txt::kServerIpCaption), *values[p][0]);
        AddInputRow(grid, QString::fromLatin1(txt::kPortCaption), *values[p][1]);
        if (station[p]) AddInputRow(grid, QString::fromLatin1(txt::kStationAddressCaption), station[p]);
        switch (p) {
        case 0: AddInputRow(grid, QString::fromLatin1(txt::kInterrogationGroupCaption), ComboBoxEx1); break;
        case 1: AddInputRow(grid, QString::fromLatin1(txt::kInterrogationGroupCaption), ComboBoxEx2); break;
        case 5:
            AddInputRow(grid, QString::fromLatin1(txt::kIoaCaption), AdvSpinEdit8);
            AddInputRow(grid, QString::fromLatin1(txt::kFileNameCaption), AdvSpinEdit9);
            break;
        case 6: AddInputRow(grid, QString::fromLatin1(txt::kIoaCaption), AdvSpinEdit10); break;
        case 7: AddInputRow(grid, QString::fromLatin1(txt::kLinkModeCaption), ComboBoxEx3); break;
        default: break;
        }
        *buttons[p] = ui::named<QPushButton>(
            QByteArray("Button" + QByteArray::number(p + 2)).constData(), QString::fromLatin1(text.button), this);
        grid->addWidget(*buttons[p], grid->rowCount(), 1, Qt::AlignLeft);
        *results[p] = MakeResultLabel(resultNames[p], content);

        auto *column = new QVBoxLayout(content);
        column->addLayout(grid);
        if (p == 6) column->addWidget(Memo1, 1);
        else column->addStretch(1);
        column->addWidget(*results[p]);
        sheet->host(content);
        pages[static_cast<size_t>(p)] = Page{sheet, *values[p][0], *values[p][1], station[p], *buttons[p], *results[p]};
    }

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addWidget(AdvPageControl1);

    void (TForm8::*clicks[])() = {&TForm8::Button2Click, &TForm8::Button3Click, &TForm8::Button4Click,
                                  &TForm8::Button5Click, &TForm8::Button6Click, &TForm8::Button7Click,
                                  &TForm8::Button8Click, &TForm8::Button9Click};
    for (int p = 0; p < 8; ++p) connect(*buttons[p], &QPushButton::clicked, this, ui::handler(this, clicks[p]));
}

void TForm8::OpenPage(int page) {
    UI_GUI_THREAD();
    if (page < 0 || page >= kStationPageCount) return;
    const Page &shown = pages[static_cast<size_t>(page)];
    for (const Page &p : pages) AdvPageControl1->setPageVisible(p.sheet, p.sheet == shown.sheet);
    AdvPageControl1->setActivePage(shown.sheet);
    const int q = slot();
    const ServerEndpoint server = ClientServer(q);
    shown.ipValue->setCaption(server.address);
    shown.portValue->setCaption(server.port);
    named_[static_cast<size_t>(page)] = server;
    // The window prepared last is recorded for the program; Send works for
    // its own window's client whatever this says.
    if (q >= 0) state().stationCmdClient = q;
    if (page == kPageDirectoryRead) Memo1->clearLines();
    shown.result->setCaption(QString());
    ShowCommandWindow(this);
}

void OpenStationCommandPage(int slot, int page) {
    if (TForm8 *window = StationCommandWindow(slot)) window->OpenPage(page);
}

void TForm8::Button2Click() { Send(kPageGeneralInterrogation); }
void TForm8::Button3Click() { Send(kPageCounterInterrogation); }
void TForm8::Button4Click() { Send(kPageClockSync); }
void TForm8::Button5Click() { Send(kPageResetProcess); }
void TForm8::Button6Click() { Send(kPageTestCommand); }
void TForm8::Button7Click() { Send(kPageFileRead); }
void TForm8::Button8Click() { Send(kPageDirectoryRead); }
void TForm8::Button9Click() { Send(kPageChangeLinkMode); }

namespace {

constexpr u32 kLastIoa = 16777215;

// A client with a point list accepts on pages 0..3 the broadcast address or
// a configured station address, on pages 4..6 a configured one only. The
// station rows are read in order until one is equal; all five are tried,
// whatever number of stations row 4 declares. Configured means what the
// client's connection was loaded with, once there is one.
bool StationAddressAccepted(int q, int page, qint64 address) {
    const u16 wanted = static_cast<u16>(address);
    if (page <= kPageResetProcess && wanted == 65535) return true;
    if (const ClientServerSettings *loaded = FollowedConfiguration(q))
        return std::find(std::begin(loaded->au16CommonAddress), std::end(loaded->au16CommonAddress), wanted) !=
               std::end(loaded->au16CommonAddress);
    for (int row = kRowStation1; row <= kRowStation5; ++row)
        if (static_cast<u16>(ui::StrToInt(SettingsValue(q, row))) == wanted) return true;
    return false;
}

// The result line of a command that is not sent: the setting or input
// named in it does not fit the library's records.
QString refusalLine(int page, const char *format, const QString &text) {
    return QString::asprintf(format, ResultTimeText(QTime::currentTime()).toUtf8().constData(),
                             txt::kStationCommandNames[static_cast<size_t>(page)], text.toUtf8().constData());
}

// Settings row 2 as the class library read a whole number, within 16 bits.
std::optional<u16> portOf(const QString &text) {
    try {
        const int port = ui::StrToInt(text);
        if (port < 0 || port > 0xFFFF) return std::nullopt;
        return static_cast<u16>(port);
    } catch (const ui::ConvertError &) {
        return std::nullopt;
    }
}

}  // namespace

void TForm8::Send(int page) {
    UI_GUI_THREAD();
    const int q = slot();
    if (q < 0 || !state().clientSlotUsed[q] || page < 0 || page >= kStationPageCount) return;
    const Page &p = pages[static_cast<size_t>(page)];

    // What the fields show is what is sent; a text that is not a number
    // sends nothing.
    ui::SpinEdit *const ioa = page == kPageFileRead ? AdvSpinEdit8 : page == kPageDirectoryRead ? AdvSpinEdit10 : nullptr;
    if (!FieldsRead(this, {p.stationAddress, ioa, page == kPageFileRead ? AdvSpinEdit9 : nullptr})) return;

    // The station address, checked only for a client with a point list.
    if (p.stationAddress) {
        const qint64 address = p.stationAddress->value();
        const bool pointList = SettingsValue(q, kRowAutoGenerate).compare(QLatin1String("FALSE"), Qt::CaseInsensitive) == 0;
        if (pointList && !StationAddressAccepted(q, page, address)) {
            ui::desktop().showMessage(this, QString::fromLatin1(page <= kPageResetProcess ? txt::kStationAddressBroadcastOrConfig
                                                                                          : txt::kStationAddressConfig));
            return;
        }
    }

    // Every input is read now, on this thread; the worker gets a copy. An
    // address or port that does not fit its field is refused, not cut into
    // another one.
    StationCommandInputs in;
    in.page = page;
    const ServerEndpoint server = ClientServer(q);
    const QByteArray ip = server.address.toUtf8();
    if (ip.size() >= static_cast<qsizetype>(in.ipAddress.size())) {
        p.result->setCaption(refusalLine(page, txt::kStationRefusedAddress, server.address));
        return;
    }
    std::copy(ip.begin(), ip.end(), in.ipAddress.begin());
    const std::optional<u16> port = portOf(server.port);
    if (!port) {
        p.result->setCaption(refusalLine(page, txt::kStationRefusedPort, server.port));
        return;
    }
    in.port = *port;
    // A page opened before the client was loaded for another server names
    // a connection the client does not have; the library would refuse the
    // command with a cause of some other fault.
    if (const std::optional<ServerEndpoint> &named = named_[static_cast<size_t>(page)]; named && *named != server) {
        p.result->setCaption(QString::asprintf(
            txt::kStationNoConnection, ResultTimeText(QTime::currentTime()).toUtf8().constData(),
            txt::kStationCommandNames[static_cast<size_t>(page)], named->address.toUtf8().constData(),
            named->port.toUtf8().constData(), server.address.toUtf8().constData(), server.port.toUtf8().constData()));
        return;
    }
    if (p.stationAddress) in.commonAddress = static_cast<u16>(p.stationAddress->value());
    switch (page) {
    case kPageGeneralInterrogation: in.choice = ComboBoxEx1->text(); break;
    case kPageCounterInterrogation: in.choice = ComboBoxEx2->text(); break;
    case kPageChangeLinkMode: in.choice = ComboBoxEx3->text(); break;
    case kPageFileRead:
    case kPageDirectoryRead: {
        // Three octets on the wire.
        const qint64 address = ioa->value();
        if (address < 0 || address > kLastIoa) {
            p.result->setCaption(refusalLine(page, txt::kStationRefusedIoa, QString::number(address)));
            return;
        }
        in.ioa = static_cast<u32>(address);
        in.fileName = static_cast<u16>(AdvSpinEdit9->value());
        break;
    }
    default: break;
    }

    if (page == kPageDirectoryRead) Memo1->clearLines();
    StartStationCommand(q, state().clients[q].psHandle, in);
}

}  // namespace tessivar
