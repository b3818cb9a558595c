#pragma once

#include <QFrame>

class QLabel;
class QStackedWidget;

// A page control without tabs: a framed box whose 22-pixel caption bar shows one centred caption
// above a stack of pages. The pages show no captions of their own; whoever switches the page sets
// the caption.
class CaptionedPages : public QFrame {
    Q_OBJECT
public:
    static constexpr int CaptionHeight = 22;

    explicit CaptionedPages(QWidget* parent = nullptr);

    void setCaption(const QString& caption);
    QString caption() const;

    QStackedWidget* stack() const { return m_stack; }
    int currentIndex() const;
    void setCurrentIndex(int index);
    QWidget* page(int index) const;
    QWidget* currentWidget() const { return page(currentIndex()); }
    int count() const;
    // Adds a page below the caption bar; returns its index.
    int addPage(QWidget* page);
    // Puts page in the place of the page at index, which is deleted. The shown index stays the same
    // and no page change is reported, since the index the rest of the program sees did not change.
    void replacePage(int index, QWidget* page);

    QLabel* captionLabel() const { return m_caption; }

signals:
    void currentChanged(int index);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QLabel* m_caption;
    QStackedWidget* m_stack;
};
