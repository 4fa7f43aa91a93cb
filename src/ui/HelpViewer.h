#pragma once
// The help viewer: one window that shows the pages of the help folder. A help
// address is a help file name followed by a topic (file::/page.htm#anchor);
// every help file name means the one help folder, and page names are looked
// up without regard to letter case.
#include <QTextBrowser>
#include <QWidget>
#include <string>

class QLabel;
class QToolButton;

namespace vac {

// <root>/share/vantle-audio-converter/help
std::string HelpFolder();

struct HelpAddress {
    std::string page;    // relative to the help folder, "welcome.htm" when none is named
    std::string anchor;  // without '#'
};
HelpAddress ParseHelpAddress(const std::string& fileAndTopic);

// The file in `folder` whose relative path equals `page` ignoring letter case;
// empty when there is none (or the path leaves the folder).
std::string FindHelpPage(const std::string& folder, const std::string& page);

// A browser that finds pages without regard to case and answers a missing page
// with a short page that says so.
class THelpBrowser : public QTextBrowser {
    Q_OBJECT
public:
    explicit THelpBrowser(QWidget* parent = nullptr);
    QVariant loadResource(int type, const QUrl& name) override;
    // The page's own file name when it differs from the address only in case.
    static QUrl Canonical(const QUrl& url);
    // True when the page shown is the "page not found" page.
    bool PageMissing() const { return missing_; }

protected:
    void doSetSource(const QUrl& name, QTextDocument::ResourceType type) override;

private:
    void Follow(const QUrl& url);
    bool missing_ = false;
};

class THelpViewer : public QWidget {
    Q_OBJECT
public:
    explicit THelpViewer(QWidget* parent = nullptr);

    // The process's viewer, created on first use.
    static THelpViewer& Instance();

    void OpenTopic(const std::string& fileAndTopic);
    THelpBrowser* Browser() const { return browser_; }

private:
    void UpdateTitle();

    QToolButton* sbBack_;
    QToolButton* sbForward_;
    QToolButton* sbHome_;
    THelpBrowser* browser_;
};

// Shows a topic in the viewer (the display-topic command of the help system).
void HtmlHelp(QWidget* caller, const std::string& fileAndTopic);

}  // namespace vac
