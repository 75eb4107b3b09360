// The main window: the tool row with Add Client and Delete Client and the
// clock, the tree of clients on the left, one page per client window on the
// right, the Main and Help menus. It also runs the start-up (splash, then
// the main window on the third splash tick) and the ending of the program.
#ifndef TESSIVAR_SHELL_UNIT3_H
#define TESSIVAR_SHELL_UNIT3_H

#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QSplitter>
#include <memory>
#include <mutex>
#include <vector>

#include "ui/controls.h"
#include "ui/page_control.h"
#include "ui/timer.h"
#include "ui/tree_view.h"

namespace tessivar {

class UpdateCheck;

class TForm3 : public QMainWindow {
    Q_OBJECT
public:
    // Makes the window and runs its creation (FormCreate): the window stays
    // hidden behind the splash until the third tick of Timer3.
    explicit TForm3(QWidget *parent = nullptr);
    ~TForm3() override;

    ui::Panel *Panel1;               // top tool row, 41 pixels
    ui::Label *Label1;               // the clock
    ui::GlowButton *AdvGlowButton1;  // "Add Client"
    ui::GlowButton *AdvGlowButton2;  // "Delete Client"
    ui::Panel *Panel2;               // left, 185 pixels: the tree
    ui::TreeView *TreeView1;
    QSplitter *Splitter1;
    ui::PageControl *PageControl1;
    ui::Timer *Timer1;               // clock, 1000 ms
    ui::Timer *Timer3;               // splash, 1000 ms
    QMenuBar *MainMenu1;
    QMenu *Main1;
    QMenu *Help1;
    QAction *New1, *Open1, *Save1, *Exit1;
    QAction *UserManualPDF1, *Interoperabilitydocument1, *onlineDrivermanual1, *Videotutorial1, *websiteContact1,
        *Version1, *CheckforUpdates1;

    // The two library texts read at creation: "IEC 104 stack Version : "
    // + version and "IEC 104 Stack build time : " + build time.
    QString StackVersionText() const { return stackVersionText_; }
    QString StackBuildTimeText() const { return stackBuildTimeText_; }

    void Timer1Timer();
    void Timer3Timer();
    // The tree's selection moved, or the user clicked the selected node.
    void TreeView1Click();
    void PageControl1Change();
    // After clients were deleted: the node the tree selects now (the root
    // when none is) decides the page shown and the two buttons, as a click
    // on it does, so page and tree never tell different things.
    void FollowTreeSelection();
    void Exit1Click();
    void Version1Click();

    // Client management: Add Client and Delete Client.
    void Button1Click();
    void Button2Click();
    // Project file: New, Open, Save.
    void New1Click();
    void Open1Click();
    void Save1Click();
    // Save with its dialog; true only when the file was written.
    bool SaveProject();
    // Help menu and update check.
    void UserManualPDF1Click();
    void Interoperabilitydocument1Click();
    void onlineDrivermanual1Click();
    void Videotutorial1Click();
    void websiteContact1Click();
    void CheckforUpdates1Click();

protected:
    // FormClose: the save question (Cancel keeps the window), then the end.
    void closeEvent(QCloseEvent *event) override;
    // FormResize: unless minimised the window stays maximised.
    void changeEvent(QEvent *event) override;

private:
    void FormCreate();
    void buildWindow();
    void buildMenus();
    // What a click on the node shows: its page, its filter and the buttons.
    void ShowNodePage(ui::NodeId node);
    // Save question, deletion of every client, closing dialog and the end
    // of the process; false when the user cancelled or the save failed.
    bool EndProgram(const char *question);
    // The save question with Yes, No and Cancel; Yes saves. False when the
    // user cancelled or the save did not happen: the caller then stops and
    // deletes nothing.
    bool AskToSaveProject(const char *question);

    // The answers of finished update checks, in the order they came.
    Q_INVOKABLE void ShowUpdateAnswers();

    QString stackVersionText_;
    QString stackBuildTimeText_;
    // Answers handed from a check's thread to the GUI thread. The call that
    // announces them carries nothing: the sanitizer cannot see a hand-over
    // inside Qt's event queue, so the answers go under this lock. Declared
    // before the check, which may still give its answer until destroyed.
    std::mutex updateAnswersMutex_;
    std::vector<bool> updateAnswers_;
    // The update check in progress or last made; destroyed (cancelled)
    // with the window.
    std::unique_ptr<UpdateCheck> updateCheck_;
};

// The date and time the program was built, in the forms "Aug  2 2018" and
// "21:17:59".
const char *ProgramBuildDate();
const char *ProgramBuildTime();

}  // namespace tessivar

#endif
