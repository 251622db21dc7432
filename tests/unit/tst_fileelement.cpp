/*
 * Unit tests for the file tree element model: folders start with a loading placeholder, tags count
 * up and wrap, child lists are edited by id or name, children are sorted by the owning account's
 * sort order, and refresh and re-expand walk only expanded rows. Helpers build files and folders
 * under one fixed account id, and RecordingElement logs the provider calls so the walk order can
 * be compared. Sorting tests build an Account around the root and keep it in a local, because
 * elements reach it only through a weak link. The tag test moves the process-wide tag counter, and
 * later tests do not depend on tag values.
 */
#include "accounts/account.h"
#include "model/fileelement.h"
#include "model/loadingelement.h"
#include "model/loadmoreelement.h"
#include "model/uninitializedrootelement.h"

#include <QTest>

#include <limits>

namespace {
// Every element built here carries this account id, so accountId checks have one expected value.
const QUuid kAccount = QUuid::fromString(QStringLiteral("{11111111-2222-3333-4444-555555555555}"));

// Passes the name as both of the first two strings, so the same text serves as id and as name, and
// removal by id or by name can use one literal.
FileElementPtr file(const QString &name, std::optional<QDateTime> modified = std::nullopt)
{
    return std::make_shared<FileElement>(kAccount, name, name, QString(), false, modified);
}

// Same as file() but with the folder flag set; the construction test shows that folders start with
// a loading placeholder and files start with no children.
FileElementPtr folder(const QString &name, std::optional<QDateTime> modified = std::nullopt)
{
    return std::make_shared<FileElement>(kAccount, name, name, QString(), true, modified);
}

// Records the calls the base algorithms make into provider operations.
class RecordingElement : public FileElement
{
public:
    // Always a folder; the log is not owned and must outlive the element.
    RecordingElement(const QString &name, QStringList *log)
        : FileElement(kAccount, name, name, QString(), true)
        , m_log(log)
    {
    }
    void refreshChildren(bool expanding) override
    {
        // The suffix records the expanding flag, so the expected log shows whether refreshExpanded
        // asked for a plain refresh.
        m_log->append(name + (expanding ? QStringLiteral(":refresh(true)") : QStringLiteral(":refresh")));
    }
    void expandInOutline() override { m_log->append(name + QStringLiteral(":expand")); }

private:
    QStringList *m_log;
};

// The returned shared pointer is the only owner the test holds; once it is dropped, elements that
// point at the account see it as gone.
std::shared_ptr<Account> accountWithSort(Sort sort, const FileElementPtr &root)
{
    return Account::create<Account>(QStringLiteral("Work"), Brand::macOS, root, kAccount, std::nullopt, sort,
                                    true);
}

// Prefixes each child with d: or f:, so the expected lists show folder-versus-file grouping as
// well as order.
QStringList names(const FileElementPtr &parent)
{
    QStringList out;
    for (const auto &child : parent->children)
        out << (child->isFolder ? QStringLiteral("d:") : QStringLiteral("f:")) + child->name;
    return out;
}
} // namespace

class TestFileElement : public QObject
{
    Q_OBJECT
private slots:
    void construction()
    {
        const auto f = folder(QStringLiteral("a"));
        QCOMPARE(f->children.count(), 1);
        QVERIFY(dynamic_cast<LoadingElement *>(f->children.first().get()));
        QCOMPARE(f->children.first()->id, QStringLiteral("Loading"));
        QCOMPARE(f->children.first()->accountId, kAccount);
        QVERIFY(f->children.first()->parent.expired());
        // The placeholder alone still counts as all children loaded.
        QVERIFY(f->childrenAllLoaded);
        QVERIFY(!f->isExpanded());
        QCOMPARE(file(QStringLiteral("b"))->children.count(), 0);

        // A root that stands in for an account it cannot reach: it is disabled, takes its icon
        // from the brand, and still holds one placeholder child.
        const UninitializedRootElement root(kAccount, QStringLiteral("Unable to access"), Brand::dropbox);
        QCOMPARE(root.id, QStringLiteral("root"));
        QCOMPARE(root.iconLink, QStringLiteral("dropboxGlyph"));
        QVERIFY(!root.enabled());
        QCOMPARE(root.children.count(), 1);
    }

    void tagsAreConsecutiveAndWrap()
    {
        const qint64 a = file(QStringLiteral("a"))->tag;
        QCOMPARE(file(QStringLiteral("b"))->tag, a + 1);
        // With the counter at max − 1 the next element already gets 0 and the one after gets 1, so
        // tags wrap before the signed counter can overflow.
        FileElement::setTagCounter(std::numeric_limits<qint64>::max() - 1);
        QCOMPARE(file(QStringLiteral("c"))->tag, 0);
        QCOMPARE(file(QStringLiteral("d"))->tag, 1);
    }

    void childListOperations()
    {
        const auto parent = folder(QStringLiteral("p"));
        parent->children.setElements({file(QStringLiteral("x")), file(QStringLiteral("y"))});

        // Removal is by id: a different object with the same id removes the child.
        parent->removeChild(file(QStringLiteral("x")));
        QCOMPARE(names(parent), QStringList {QStringLiteral("f:y")});
        QVERIFY(!parent->children.contains(QStringLiteral("x")));
        // Removing an id that is not present leaves the list unchanged.
        parent->removeChild(file(QStringLiteral("absent")));
        QCOMPARE(parent->children.count(), 1);

        // By name: only the first of two equal names.
        auto first = file(QStringLiteral("1"));
        auto second = file(QStringLiteral("2"));
        // Only the names change; the ids stay "1" and "2", so removal by name hits the first row
        // by position.
        first->name = second->name = QStringLiteral("same");
        parent->children.setElements({first, second});
        parent->removeChild(QStringLiteral("same"));
        QCOMPARE(parent->children.count(), 1);
        QCOMPARE(parent->children.first(), second);

        // Equal ids: both rows stay, the index holds the later one.
        auto dupA = file(QStringLiteral("dup"));
        auto dupB = file(QStringLiteral("dup"));
        parent->children.setElements({dupA, dupB});
        QCOMPARE(parent->children.count(), 2);
        // value() looks up the index, which kept the later of the two equal ids.
        QCOMPARE(parent->children.value(QStringLiteral("dup")), dupB);

        // Index 0 puts the new row before both duplicates; appendChild also updates the index, so
        // lookup by id returns the last row.
        parent->insertChild(file(QStringLiteral("top")), 0);
        parent->appendChild(file(QStringLiteral("end")));
        QCOMPARE(parent->children.first()->id, QStringLiteral("top"));
        QCOMPARE(parent->children.value(QStringLiteral("end")), parent->children.last());
    }

    void loadingPlaceholderOnlyRemovedWhenLast()
    {
        const auto parent = folder(QStringLiteral("p"));
        parent->appendChild(file(QStringLiteral("after")));
        // The placeholder is still first, with "after" behind it, so nothing is removed and the
        // count stays at 2.
        parent->removeLoadingPlaceholder();
        QCOMPARE(parent->children.count(), 2);
        parent->removeChild(parent->children.last());
        // Now the placeholder is the only child left, so it is removed and the list becomes empty.
        parent->removeLoadingPlaceholder();
        QCOMPARE(parent->children.count(), 0);
    }

    void loadMoreElement()
    {
        const auto root = folder(QStringLiteral("root"));
        const auto account = accountWithSort(Sort::aZ, root);
        // Only the parent is passed, yet the account matches, so the account is taken from the
        // parent's link.
        const LoadMoreElement more(QStringLiteral("token"), QStringLiteral("q"), root);
        QCOMPARE(more.id, QStringLiteral("LoadMore"));
        QCOMPARE(more.parent.lock(), root);
        QCOMPARE(more.account.lock(), account);
        QCOMPARE(*more.searchString, QStringLiteral("q"));
    }

    void sortOrders_data()
    {
        QTest::addColumn<int>("sort");
        QTest::addColumn<QStringList>("expected");
        // Both orders put folders first and compare names ignoring case: in aZ, "a" comes before
        // "Z"; in zA, each group is reversed.
        QTest::newRow("aZ") << int(Sort::aZ)
                            << QStringList {QStringLiteral("d:a"), QStringLiteral("d:Z"),
                                            QStringLiteral("f:A"), QStringLiteral("f:b")};
        QTest::newRow("zA") << int(Sort::zA)
                            << QStringList {QStringLiteral("d:Z"), QStringLiteral("d:a"),
                                            QStringLiteral("f:b"), QStringLiteral("f:A")};
    }
    void sortOrders()
    {
        QFETCH(int, sort);
        QFETCH(QStringList, expected);
        const auto root = folder(QStringLiteral("root"));
        // Kept in a local so that the root's weak account link stays valid while
        // sortChildrenByAccount runs.
        const auto account = accountWithSort(Sort(sort), root);
        root->children.setElements({file(QStringLiteral("b")), folder(QStringLiteral("Z")),
                                    file(QStringLiteral("A")), folder(QStringLiteral("a"))});
        sortChildrenByAccount(*root);
        QCOMPARE(names(root), expected);
    }

    void recentSortIsByDateThenUndatedByName()
    {
        const auto root = folder(QStringLiteral("root"));
        const auto account = accountWithSort(Sort::recent, root);
        // Recent order is newest first with no folder grouping (old-dir comes after the files),
        // and undated rows follow by name ignoring case, so "Undated-A" comes before "undated-b".
        const QDateTime t = QDateTime::fromSecsSinceEpoch(1700000000);
        auto sameA = file(QStringLiteral("same-a"), t);
        auto sameB = file(QStringLiteral("same-b"), t);
        root->children.setElements(
            {file(QStringLiteral("undated-b")), folder(QStringLiteral("old-dir"), t.addDays(-1)), sameB,
             file(QStringLiteral("Undated-A")), file(QStringLiteral("new"), t.addDays(1)), sameA});
        sortChildrenByAccount(*root);
        // Equal dates keep their previous order (stable), no name tie-break.
        QCOMPARE(names(root),
                 (QStringList {QStringLiteral("f:new"), QStringLiteral("f:same-b"),
                               QStringLiteral("f:same-a"), QStringLiteral("d:old-dir"),
                               QStringLiteral("f:Undated-A"), QStringLiteral("f:undated-b")}));
    }

    void sortUsesUnicodeLowercaseAndRecursesIntoExpandedOnly()
    {
        const auto root = folder(QStringLiteral("root"));
        const auto account = accountWithSort(Sort::aZ, root);
        const auto open = folder(QStringLiteral("open"));
        const auto closed = folder(QStringLiteral("closed"));
        open->setExpanded(true);
        open->children.setElements(
            {file(QStringLiteral("Ωmega")), file(QStringLiteral("ärger")), file(QStringLiteral("Zed"))});
        closed->children.setElements({file(QStringLiteral("b")), file(QStringLiteral("a"))});
        root->children.setElements({open, closed});
        // The subfolders get the account explicitly, so the recursion can find a sort for them;
        // closed keeps b, a because it is not expanded.
        open->account = closed->account = account;
        sortChildrenByAccount(*root);
        QCOMPARE(names(root), (QStringList {QStringLiteral("d:closed"), QStringLiteral("d:open")}));
        QCOMPARE(
            names(open),
            (QStringList {QStringLiteral("f:Zed"), QStringLiteral("f:ärger"), QStringLiteral("f:Ωmega")}));
        QCOMPARE(names(closed), (QStringList {QStringLiteral("f:b"), QStringLiteral("f:a")}));
    }

    void sortWithoutAccountChangesNothing()
    {
        const auto root = folder(QStringLiteral("root"));
        const auto sub = folder(QStringLiteral("sub"));
        sub->setExpanded(true);
        sub->children.setElements({file(QStringLiteral("b")), file(QStringLiteral("a"))});
        root->children.setElements({file(QStringLiteral("z")), sub});
        {
            // The account dies at the end of this block, so sorting afterwards finds no sort and
            // leaves both levels as they were, even the expanded sub.
            const auto account = accountWithSort(Sort::aZ, root);
        } // account gone
        sortChildrenByAccount(*root);
        QCOMPARE(names(root), (QStringList {QStringLiteral("f:z"), QStringLiteral("d:sub")}));
        QCOMPARE(names(sub), (QStringList {QStringLiteral("f:b"), QStringLiteral("f:a")}));
    }

    void refreshAndReexpandVisitOnlyExpandedRows()
    {
        QStringList log;
        const auto root = std::make_shared<RecordingElement>(QStringLiteral("root"), &log);
        const auto open = std::make_shared<RecordingElement>(QStringLiteral("open"), &log);
        const auto closed = std::make_shared<RecordingElement>(QStringLiteral("closed"), &log);
        const auto inner = std::make_shared<RecordingElement>(QStringLiteral("inner"), &log);
        inner->setExpanded(true); // under a collapsed row: left alone
        closed->children.setElements({inner});
        root->children.setElements({open, closed});
        root->setExpanded(true);
        open->setExpanded(true);

        // Depth-first from the root through expanded children only: closed is skipped, so inner is
        // never reached even though it is marked expanded; each call passes false.
        root->refreshExpanded();
        QCOMPARE(log, (QStringList {QStringLiteral("root:refresh"), QStringLiteral("open:refresh")}));

        log.clear();
        // Same walk as refresh; every row that gets expanded is also marked skipRefreshNextExpand,
        // and unvisited rows keep the flag false.
        root->reexpandInOutline();
        QCOMPARE(log, (QStringList {QStringLiteral("root:expand"), QStringLiteral("open:expand")}));
        QVERIFY(root->skipRefreshNextExpand && open->skipRefreshNextExpand);
        QVERIFY(!closed->skipRefreshNextExpand && !inner->skipRefreshNextExpand);
    }

    void locationDescription()
    {
        const auto root = folder(QStringLiteral("Work"));
        QCOMPARE(root->locationDescription(), QStringLiteral("Work"));
        const auto plans = folder(QStringLiteral("Plans"));
        const auto may = file(QStringLiteral("May.pdf"));
        // Parent links are weak, so root and plans must stay alive in locals for the chain to
        // resolve.
        plans->parent = root;
        may->parent = plans;
        // Names run from the root down to the element, joined by a space, U+25B8 and a space; a
        // parentless element gives just its own name.
        QCOMPARE(may->locationDescription(), QStringLiteral("Work \u25B8 Plans \u25B8 May.pdf"));
    }

    void moveOnDrop_data()
    {
        QTest::addColumn<int>("mask");
        QTest::addColumn<int>("expected"); // -1 absent, 0 copy, 1 move
        // Move wins whenever its bit is present; copy alone gives copy; link, generic or an empty
        // mask give no operation.
        QTest::newRow("move") << DragOperation::move << 1;
        QTest::newRow("copy+move") << (DragOperation::copy | DragOperation::move) << 1;
        QTest::newRow("copy only") << DragOperation::copy << 0;
        QTest::newRow("link only") << DragOperation::link << -1;
        QTest::newRow("generic only") << DragOperation::generic << -1;
        QTest::newRow("nothing") << 0 << -1;
    }
    void moveOnDrop()
    {
        QFETCH(int, mask);
        QFETCH(int, expected);
        const auto result = file(QStringLiteral("x"))->moveOnDrop(mask);
        // An empty optional maps to -1, so the expected column can encode all three outcomes.
        QCOMPARE(result ? int(*result) : -1, expected);
    }

    void ownershipFreesSubtree()
    {
        const auto root = folder(QStringLiteral("root"));
        std::weak_ptr<FileElement> child;
        {
            auto sub = folder(QStringLiteral("sub"));
            sub->parent = root;
            child = sub;
            root->children.setElements({sub});
        }
        QVERIFY(!child.expired());
        root->children.setElements({});
        // Clearing the list frees the subtree, which shows that no back link keeps it alive.
        QVERIFY(child.expired());
    }
};

// Runs the slots without a GUI application object.
QTEST_GUILESS_MAIN(TestFileElement)
#include "tst_fileelement.moc"
