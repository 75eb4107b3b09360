// The station-command window of one client: one page per station command
// (interrogations, clock synchronisation, reset, test, file and directory
// read, link mode), each with its inputs, a send button and a result line.
// A window of its own, owned by the client's data-object window.
//
// The window works for its own client (the number in Label1) and for the
// page whose button was pressed: the data-object window's popup opens it on
// one page (OpenPage), and Send checks the station address against that
// client's settings, reads the page's inputs and starts one worker
// (Unit10.h). Everything here runs on the GUI thread.
#ifndef TESSIVAR_COMMANDS_UNIT8_H
#define TESSIVAR_COMMANDS_UNIT8_H

#include <QPushButton>
#include <array>
#include <optional>

#include "config/loaded_configuration.h"
#include "shell/client_form.h"
#include "ui/controls.h"
#include "ui/memo.h"
#include "ui/page_control.h"
#include "ui/spin_edit.h"

namespace tessivar {

class TForm8 : public ClientForm {
    Q_OBJECT
public:
    explicit TForm8(QWidget *owner);

    ui::PageControl *AdvPageControl1;
    ui::TabSheet *AdvTabSheet1, *AdvTabSheet2, *AdvTabSheet3, *AdvTabSheet4;
    ui::TabSheet *AdvTabSheet5, *AdvTabSheet6, *AdvTabSheet7, *AdvTabSheet8;
    // Server address and port value labels, two per page in page order.
    ui::Label *Label6, *Label7, *Label8, *Label11, *Label15, *Label17, *Label20, *Label22;
    ui::Label *Label24, *Label27, *Label35, *Label37, *Label41, *Label43, *Label49, *Label52;
    // Result labels of pages 0..7.
    ui::Label *Label29, *Label30, *Label31, *Label32, *Label33, *Label39, *Label45, *Label53;
    // Station addresses (1..7), IOAs (8, 10) and the file name (9).
    ui::SpinEdit *AdvSpinEdit1, *AdvSpinEdit2, *AdvSpinEdit3, *AdvSpinEdit4, *AdvSpinEdit5;
    ui::SpinEdit *AdvSpinEdit6, *AdvSpinEdit7, *AdvSpinEdit8, *AdvSpinEdit9, *AdvSpinEdit10;
    ui::ComboBox *ComboBoxEx1, *ComboBoxEx2, *ComboBoxEx3;
    QPushButton *Button2, *Button3, *Button4, *Button5, *Button6, *Button7, *Button8, *Button9;
    ui::Memo *Memo1;  // the directory listing, on "Directory Read"

    // Page i's tab sheet, IP and port labels, station-address edit (null on
    // page 7), send button and result label, in page order 0..7.
    struct Page {
        ui::TabSheet *sheet;
        ui::Label *ipValue;
        ui::Label *portValue;
        ui::SpinEdit *stationAddress;
        QPushButton *send;
        ui::Label *result;
    };
    std::array<Page, 8> pages;

    // What the popup item of page i does: only page i's tab is shown, its
    // server address and port are those of the client's connection
    // (ClientServer), its result line is emptied (and the listing too on
    // "Directory Read"), and the window is shown in front. Pages are numbered
    // as StationPage.
    void OpenPage(int page);

    // The send buttons of pages 0..7.
    void Button2Click();
    void Button3Click();
    void Button4Click();
    void Button5Click();
    void Button6Click();
    void Button7Click();
    void Button8Click();
    void Button9Click();

private:
    void Send(int page);

    // The server each page names since it was opened; a command goes only
    // to a connection the page names.
    std::array<std::optional<ServerEndpoint>, 8> named_;
};

// The data-object window's popup items: opens slot q's station-command
// window on the page (nothing for a slot not in use).
void OpenStationCommandPage(int slot, int page);

}  // namespace tessivar

#endif
