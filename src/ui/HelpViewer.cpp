/*
 * Shows pages from the help folder in a single window. HtmlHelp passes an address to THelpViewer,
 * which parses it into page and anchor and gives the browser a file URL. The browser first
 * replaces that URL by the file's real spelling through Canonical, then reads the content in
 * loadResource; both rely on PageInFolder and FindHelpPage, so a file outside the help folder is
 * answered as missing. Clicked links take the same path through Follow, except those with a
 * non-file scheme, which go to the desktop.
 */
#include "ui/HelpViewer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QPointer>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>
#include <filesystem>

#include "platform/FileSystem.h"
#include "ui/Dialogs.h"
#include "ui/Form.h"

namespace vac {

std::string HelpFolder() { return ProgramRoot() + "/share/vantle-audio-converter/help"; }

// For example, "a.chm::/html\Intro.htm#top" gives page "html/Intro.htm" and anchor "top". The part
// before "::" is discarded, and an address without "::" has no topic and so leads to the welcome
// page.
HelpAddress ParseHelpAddress(const std::string& fileAndTopic) {
    HelpAddress a;
    const auto sep = fileAndTopic.find("::");
    std::string topic = sep == std::string::npos ? std::string() : fileAndTopic.substr(sep + 2);
    const auto hash = topic.find('#');
    // The anchor is cut off before backslashes are converted, so its own characters stay as
    // written.
    if (hash != std::string::npos) {
        a.anchor = topic.substr(hash + 1);
        topic.erase(hash);
    }
    while (!topic.empty() && (topic.front() == '/' || topic.front() == '\\')) topic.erase(0, 1);
    for (char& c : topic)
        if (c == '\\') c = '/';
    a.page = topic.empty() ? "welcome.htm" : topic;
    return a;
}

// Descends one path segment at a time, listing each folder and comparing names without case,
// because the file system itself may be case-sensitive. Each segment but the last must match a
// folder and the last a regular file; the spelling found on disk replaces the one asked for.
std::string FindHelpPage(const std::string& folder, const std::string& page) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path at(folder);
    const QStringList parts = Qs(page).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (parts.isEmpty()) return {};
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const QString& part = parts[i];
        if (part == QLatin1String(".") || part == QLatin1String("..")) return {};
        const bool last = i + 1 == parts.size();
        fs::path found;
        // With the error-code overloads, a folder that is missing or unreadable ends in an empty
        // result instead of an exception.
        for (fs::directory_iterator it(at, ec), end; !ec && it != end; it.increment(ec)) {
            if (QString::compare(Qs(it->path().filename().string()), part, Qt::CaseInsensitive) != 0) continue;
            if (last ? it->is_regular_file(ec) : it->is_directory(ec)) {
                found = it->path();
                break;
            }
        }
        if (found.empty()) return {};
        at = found;
    }
    return at.string();
}

namespace {

QString MissingPage(const QString& name) {
    const QString welcome = QUrl::fromLocalFile(Qs(HelpFolder() + "/welcome.htm")).toString();
    // Both values go in through one arg call, which substitutes in a single pass: a "%2" inside
    // the page name is left as text.
    return QStringLiteral(
               "<html><head><title>Page not found</title></head><body>"
               "<h1>Page not found</h1><p>The help has no page called <b>%1</b>.</p>"
               "<p><a href=\"%2\">Go to the welcome page</a></p></body></html>")
        .arg(name.toHtmlEscaped(), welcome.toHtmlEscaped());
}

// Cleaning the path resolves ".." before the prefix test. With the folder /a/help,
// /a/help/sub/../p.htm gives "p.htm", while /a/help/../p.htm gives an empty string. The slash in
// the prefix keeps out a sibling such as /a/helper/p.htm.
QString PageInFolder(const QUrl& url) {
    const QString folder = QDir(Qs(HelpFolder())).absolutePath();
    const QString path = QDir::cleanPath(url.toLocalFile());
    if (!path.startsWith(folder + QLatin1Char('/'))) return {};
    return path.mid(folder.size() + 1);
}

}  // namespace

THelpBrowser::THelpBrowser(QWidget* parent) : QTextBrowser(parent) {
    // Stops QTextBrowser from opening clicked links itself, so that Follow alone decides where
    // they go.
    setOpenLinks(false);
    connect(this, &QTextBrowser::anchorClicked, this, &THelpBrowser::Follow);
}

void THelpBrowser::Follow(const QUrl& url) {
    if (url.scheme().isEmpty() || url.isLocalFile())
        setSource(url);
    else
        ShellOpen(url);  // web addresses belong to the desktop's browser
}

QUrl THelpBrowser::Canonical(const QUrl& url) {
    if (!url.isLocalFile()) return url;
    const QString relative = PageInFolder(url);
    const std::string file = relative.isEmpty() ? std::string() : FindHelpPage(HelpFolder(), Ss(relative));
    // The address stays as asked when no file matches, and loadResource can then name it on the
    // missing page.
    if (file.empty()) return url;
    QUrl canonical = QUrl::fromLocalFile(Qs(file));
    // The URL built from the file path has no fragment, so the anchor is carried over by hand.
    canonical.setFragment(url.fragment());
    return canonical;
}

void THelpBrowser::doSetSource(const QUrl& name, QTextDocument::ResourceType type) {
    // Relative links then resolve against the folder the page really is in.
    QTextBrowser::doSetSource(Canonical(name), type);
}

QVariant THelpBrowser::loadResource(int type, const QUrl& name) {
    if (!name.isLocalFile()) return QTextBrowser::loadResource(type, name);
    const QString relative = PageInFolder(name);
    const std::string file = relative.isEmpty() ? std::string() : FindHelpPage(HelpFolder(), Ss(relative));
    // Only a page load changes the flag; a missing image or style sheet does not mark its page as
    // missing.
    if (type == QTextDocument::HtmlResource) missing_ = file.empty();
    if (file.empty()) {
        if (type == QTextDocument::HtmlResource) return MissingPage(relative.isEmpty() ? name.fileName() : relative);
        return {};
    }
    QFile f(Qs(file));
    if (!f.open(QIODevice::ReadOnly)) return type == QTextDocument::HtmlResource ? QVariant(MissingPage(relative)) : QVariant();
    const QByteArray bytes = f.readAll();
    // Pages are decoded as UTF-8 here, whereas raw bytes would leave Qt to detect the encoding.
    // Images and other resources are returned as bytes for the document to interpret.
    if (type == QTextDocument::HtmlResource) return QString::fromUtf8(bytes);
    return bytes;
}

THelpViewer::THelpViewer(QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName(QStringLiteral("THelpViewer"));
    setWindowTitle(QStringLiteral("Help"));
    auto* layout = new QVBoxLayout(this);
    auto* bar = new QHBoxLayout;
    auto makeButton = [this, bar](const char* name, QStyle::StandardPixmap icon, const char* text, const char* tip) {
        auto* b = Named(new QToolButton(this), name);
        b->setIcon(style()->standardIcon(icon));
        b->setText(QString::fromUtf8(text));
        b->setToolTip(QString::fromUtf8(tip));
        b->setAccessibleName(QString::fromUtf8(tip));
        b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        bar->addWidget(b);
        return b;
    };
    sbBack_ = makeButton("sbBack", QStyle::SP_ArrowBack, "Back", "Go back one page");
    sbForward_ = makeButton("sbForward", QStyle::SP_ArrowForward, "Forward", "Go forward one page");
    sbHome_ = makeButton("sbHome", QStyle::SP_DirHomeIcon, "Contents", "Show the welcome page");
    bar->addStretch();
    layout->addLayout(bar);
    browser_ = Named(new THelpBrowser(this), "HelpBrowser");
    layout->addWidget(browser_, 1);
    // There is no history yet; the browser's availability signals switch these two buttons from
    // now on.
    sbBack_->setEnabled(false);
    sbForward_->setEnabled(false);
    connect(sbBack_, &QToolButton::clicked, browser_, &QTextBrowser::backward);
    connect(sbForward_, &QToolButton::clicked, browser_, &QTextBrowser::forward);
    connect(sbHome_, &QToolButton::clicked, this, [this] { OpenTopic("::/welcome.htm"); });
    connect(browser_, &QTextBrowser::backwardAvailable, sbBack_, &QToolButton::setEnabled);
    connect(browser_, &QTextBrowser::forwardAvailable, sbForward_, &QToolButton::setEnabled);
    connect(browser_, &QTextBrowser::sourceChanged, this, &THelpViewer::UpdateTitle);
    resize(720, 560);
}

THelpViewer& THelpViewer::Instance() {
    static QPointer<THelpViewer> viewer;
    // QPointer becomes null when the viewer is deleted, so a later call creates a new one instead
    // of using a dangling pointer.
    if (!viewer) {
        viewer = new THelpViewer;
        // Top-level widgets outlive nothing: the viewer goes with the application.
        qAddPostRoutine([] { delete viewer.data(); });
    }
    return *viewer;
}

void THelpViewer::OpenTopic(const std::string& fileAndTopic) {
    const HelpAddress a = ParseHelpAddress(fileAndTopic);
    QUrl url = QUrl::fromLocalFile(Qs(HelpFolder() + "/" + a.page));
    if (!a.anchor.empty()) url.setFragment(Qs(a.anchor));
    // The type is given outright, so Qt need not infer from the file name that this is HTML.
    browser_->setSource(url, QTextDocument::HtmlResource);
    if (!a.anchor.empty()) browser_->scrollToAnchor(Qs(a.anchor));
}

void THelpViewer::UpdateTitle() {
    const QString title = browser_->documentTitle();
    // A missing page carries its own title, so the window then reads "Help - Page not found".
    setWindowTitle(title.isEmpty() ? QStringLiteral("Help") : QStringLiteral("Help - %1").arg(title));
}

void HtmlHelp(QWidget* caller, const std::string& fileAndTopic) {
    (void)caller;
    THelpViewer& viewer = THelpViewer::Instance();
    viewer.OpenTopic(fileAndTopic);
    viewer.show();
    viewer.raise();
    viewer.activateWindow();
}

}  // namespace vac
