// The overview on the "Simulator" page: the client count and one row per
// client with its name, the state of its stack object and its server.
#ifndef TESSIVAR_SHELL_UNIT1_H
#define TESSIVAR_SHELL_UNIT1_H

#include <QWidget>

#include "ui/controls.h"
#include "ui/grid.h"

namespace tessivar {

class TForm1 : public QWidget {
    Q_OBJECT
public:
    explicit TForm1(QWidget *owner);

    ui::Label *Label1;      // "Total Client Count -"
    ui::Label *Label2;      // the count
    ui::Grid *StringGrid1;  // five columns, no fixed row or column; row 0 is the header

    // Columns of StringGrid1.
    enum { kColNumber = 0, kColName = 1, kColStatus = 2, kColAddress = 3, kColPort = 4 };

    void WriteHeaderRow();
    void ShowClientCount(int count);
    // The row whose name column equals `name` ignoring case, searched from
    // row 1; 0 when no row has it.
    int FindClientRow(const QString &name) const;
};

}  // namespace tessivar

#endif
