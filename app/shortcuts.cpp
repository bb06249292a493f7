/*
 * Ties the main window's keys to its actions. Each shortcut is a child of the form and has the
 * form as the context of its slot, so it ends with the window and needs no cleanup.
 */
#include <QKeySequence>
#include <QPushButton>
#include <QShortcut>

#include "Unit1.h"
#include "findbar.h"
#include "mailboxpane.h"
#include "printing.h"

namespace korvel {

void TForm1::BindShortcuts() {
  auto shortcut = [this](const QKeySequence& keys, auto slot) {
    connect(new QShortcut(keys, this), &QShortcut::activated, this, slot);
  };
  shortcut(QKeySequence::Open, [this] { Button1Click(Button1); });
  shortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O), [this] {
    // An unset OpenFolderDialog counts the same as a cancelled one: nothing is opened.
    if (const std::optional<QString> folder = OpenFolderDialog ? OpenFolderDialog() : std::nullopt)
      OpenFile(*folder);
  });
  // Hides or shows the list of an open mailbox.
  shortcut(QKeySequence(Qt::Key_F9), [this] {
    // Without an open store there is no list to show, so the key does nothing.
    if (!Mailbox->StorePath().isEmpty()) Mailbox->setVisible(!Mailbox->isVisible());
  });
  // Ctrl+Shift+F: the quick filter of the list.
  shortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F), [this] {
    if (Mailbox->isVisible()) Mailbox->Filter->setFocus();
  });
  shortcut(QKeySequence::Find, [this] { FindBar->ShowFind(); });
  shortcut(QKeySequence(Qt::Key_F3), [this] { FindBar->FindAgain(false); });
  shortcut(QKeySequence(Qt::SHIFT | Qt::Key_F3), [this] { FindBar->FindAgain(true); });
  shortcut(QKeySequence(Qt::CTRL | Qt::Key_Plus), [this] { Zoom(1); });
  // On many keyboards plus is Shift and the equals key, so this lets Ctrl and that key zoom in
  // without Shift.
  shortcut(QKeySequence(Qt::CTRL | Qt::Key_Equal), [this] { Zoom(1); });
  shortcut(QKeySequence(Qt::CTRL | Qt::Key_Minus), [this] { Zoom(-1); });
  shortcut(QKeySequence(Qt::CTRL | Qt::Key_0), [this] { Zoom(0); });
  shortcut(QKeySequence(Qt::CTRL | Qt::Key_U), [this] { ShowSource(); });
  shortcut(QKeySequence::Print, [this] { Printing->Print(); });
  shortcut(QKeySequence(Qt::CTRL | Qt::Key_W), [this] { close(); });
  shortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), [this] { close(); });
}

}  // namespace korvel
