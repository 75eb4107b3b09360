/*
 * Builds one client's data-object window: a top bar holding a status button and the start and stop
 * buttons, a grid with editing turned off, and a context menu attached to the grid. The start and
 * stop buttons call Button1Click and Button2Click, and grid clicks go to
 * AdvStringGrid1CanClickCell. The menu's items reach StationCommandClick and pointcommand1Click,
 * which hand the client's slot or the selected data-object row to OpenStationCommandPage and
 * PointCommandMenuClick.
 */
#include "monitor/Unit5.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "commands/Unit8.h"
#include "commands/point_command_menu.h"
#include "shell/texts.h"
#include "ui/application.h"
#include "ui/named.h"

namespace tessivar {

TForm5::TForm5(QWidget *owner) : ClientForm(owner, "Form5", txt::kDataObjectsCaption) {
    Panel1 = ui::named<ui::Panel>("Panel1", this);
    Panel1->setFixedHeight(55);
    Splitter1 = ui::named<QSplitter>("Splitter1", Qt::Horizontal, Panel1);

    AdvGlowButton1 = ui::named<ui::GlowButton>("AdvGlowButton1",
                                               QString::fromLatin1(txt::kStatusDisconnectedDesign), Panel1);
    AdvGlowButton1->setHint(QString::fromLatin1(txt::kStatusHint));
    AdvGlowButton1->setFontColor(QColor(0xC0, 0xC0, 0xC0));
    AdvGlowButton2 =
        ui::named<ui::GlowButton>("AdvGlowButton2", QString::fromLatin1(txt::kStartCommunication), Panel1);
    AdvGlowButton2->setHint(QString::fromLatin1(txt::kStartCommunicationHint));
    AdvGlowButton3 =
        ui::named<ui::GlowButton>("AdvGlowButton3", QString::fromLatin1(txt::kStopCommunication), Panel1);
    AdvGlowButton3->setHint(QString::fromLatin1(txt::kStopCommunicationHint));
    auto *bar = new QHBoxLayout(Panel1);
    bar->setContentsMargins(6, 6, 6, 6);
    // All three buttons get bold text and a 34-pixel minimum height. The splitter added after them
    // takes the bar's spare width (stretch 1).
    for (ui::GlowButton *b : {AdvGlowButton1, AdvGlowButton2, AdvGlowButton3}) {
        b->setBold(true);
        b->setMinimumHeight(34);
        bar->addWidget(b);
    }
    bar->addWidget(Splitter1, 1);

    Panel2 = ui::named<ui::Panel>("Panel2", this);
    AdvStringGrid1 = ui::named<ui::Grid>("AdvStringGrid1", Panel2, 1, 1);
    AdvStringGrid1->setEditing(false);
    AdvStringGrid1->setActiveCellBold(true);
    AdvStringGrid1->setColWidth(0, kDataObjectNumberWidth);
    AdvStringGrid1->setHeaderRowHeight(22);
    auto *gridLayout = new QVBoxLayout(Panel2);
    gridLayout->setContentsMargins(0, 0, 0, 0);
    gridLayout->addWidget(AdvStringGrid1);

    PopupMenu1 = ui::named<ui::PopupMenu>("PopupMenu1", this);
    PopupMenu1->setAutoPopup(false);
    PopupMenu1->attachTo(AdvStringGrid1);
    st1 = PopupMenu1->addSubmenu("st1", QString::fromLatin1(txt::kStationCommands));
    // This array's order must match txt::kStationCommandItems. The loop below takes each action's
    // caption and object name from the entry at the same index, and the click handler passes that
    // index on as the command page.
    QAction **items[] = {&GeneralInterrogation1, &CounterInterrogation1, &Clocksync1, &resetcommand1,
                         &testcommand1,          &FileRead1,             &DirectoryRead1, &ChangeLinkMode1};
    for (size_t i = 0; i < txt::kStationCommandItems.size(); ++i) {
        *items[i] = st1->addAction(QString::fromLatin1(txt::kStationCommandItems[i].caption));
        (*items[i])->setObjectName(QString::fromLatin1(txt::kStationCommandItems[i].name));
    }
    // The station-command submenu and the point command start disabled, and nothing in this
    // constructor enables them.
    st1->menuAction()->setEnabled(false);
    pointcommand1 = PopupMenu1->addItem("pointcommand1", QString::fromLatin1(txt::kPointCommand));
    pointcommand1->setEnabled(false);

    connect(AdvGlowButton2, &QPushButton::clicked, this, ui::handler(this, &TForm5::Button1Click));
    connect(AdvGlowButton3, &QPushButton::clicked, this, ui::handler(this, &TForm5::Button2Click));
    // The signal gives the column first and the row second, while AdvStringGrid1CanClickCell takes
    // the row first and the column second. The allow flag it may clear is not read afterwards.
    connect(AdvStringGrid1, &ui::Grid::clickCell, this, [this](int col, int row) {
        ui::guard([&] {
            bool allow = true;
            AdvStringGrid1CanClickCell(row, col, allow);
        });
    });
    // i is captured by value, so each action keeps its own page index, from 0 for
    // GeneralInterrogation1 up to 7 for ChangeLinkMode1.
    for (size_t i = 0; i < std::size(items); ++i)
        connect(*items[i], &QAction::triggered, this,
                [this, i] { ui::guard([&] { StationCommandClick(static_cast<int>(i)); }); });
    connect(pointcommand1, &QAction::triggered, this, ui::handler(this, &TForm5::pointcommand1Click));

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(Panel1);
    layout->addWidget(Panel2, 1);
}

// The page number is the menu item's index in items, passed on together with this window's client
// slot.
void TForm5::StationCommandClick(int page) { OpenStationCommandPage(slot(), page); }

void TForm5::pointcommand1Click() { PointCommandMenuClick(*this, selectedDataObjectRow); }

}  // namespace tessivar
