#pragma once

#include <QDialog>
#include <memory>

namespace Ui {
class FormAbout;
}

// The "关于作者" window: not modal, hidden when closed, shown again centred over the main window.
class TFormabout : public QDialog {
    Q_OBJECT
public:
    explicit TFormabout(QWidget* parent = nullptr);
    ~TFormabout() override;

    // Centres the window over owner and shows it; an open window is brought to the front.
    void showOver(QWidget* owner);

private:
    std::unique_ptr<Ui::FormAbout> ui;
};
