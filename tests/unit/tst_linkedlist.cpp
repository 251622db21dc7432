#include "model/linkedlist.h"
#include "model/queue.h"

#include <QTest>

namespace {
template<typename T> QList<T> forward(const LinkedList<T> &list)
{
    QList<T> out;
    for (const T &v : list)
        out << v;
    return out;
}
// Walks the back links from the tail; must mirror the forward order.
template<typename T> QList<T> backward(const LinkedList<T> &list)
{
    QList<T> out;
    for (auto n = list.last(); n; n = n->previous.lock())
        out.prepend(n->value);
    return out;
}
} // namespace

class TestLinkedList : public QObject
{
    Q_OBJECT
private slots:
    void queueIsFifo()
    {
        Queue<QString> q;
        QCOMPARE(q.peek(), std::nullopt);
        QCOMPARE(q.dequeue(), std::nullopt);
        q.enqueue(QStringLiteral("a"));
        q.enqueue(QStringLiteral("b"));
        q.enqueue(QStringLiteral("c"));
        Queue<QString> copy = q; // shares the elements
        QCOMPARE(*q.peek(), QStringLiteral("a"));
        QCOMPARE(*q.dequeue(), QStringLiteral("a"));
        QCOMPARE(*copy.dequeue(), QStringLiteral("b"));
        QCOMPARE(*q.dequeue(), QStringLiteral("c"));
        QCOMPARE(q.dequeue(), std::nullopt);
        QVERIFY(copy.isEmpty());
    }

    void removeFirstKeepsLinksConsistent_data()
    {
        QTest::addColumn<QList<int>>("values");
        QTest::addColumn<int>("remove");
        QTest::addColumn<QList<int>>("expected");
        QTest::newRow("head") << QList<int> {1, 2, 3} << 1 << QList<int> {2, 3};
        QTest::newRow("tail") << QList<int> {1, 2, 3} << 3 << QList<int> {1, 2};
        QTest::newRow("middle") << QList<int> {1, 2, 3} << 2 << QList<int> {1, 3};
        QTest::newRow("only") << QList<int> {7} << 7 << QList<int> {};
        QTest::newRow("first of two matches") << QList<int> {5, 1, 5} << 5 << QList<int> {1, 5};
        QTest::newRow("none") << QList<int> {1, 2} << 9 << QList<int> {1, 2};
    }
    void removeFirstKeepsLinksConsistent()
    {
        QFETCH(QList<int>, values);
        QFETCH(int, remove);
        QFETCH(QList<int>, expected);
        Queue<int> q;
        for (int v : values)
            q.enqueue(v);
        q.removeFirst([remove](int v) { return v == remove; });
        QCOMPARE(forward(*q.list), expected);
        QCOMPARE(backward(*q.list), expected);
        q.enqueue(42);
        expected << 42;
        QCOMPARE(forward(*q.list), expected);
        QCOMPARE(backward(*q.list), expected);
        QCOMPARE(*q.dequeue(), expected.first());
    }

    void listOperations()
    {
        LinkedList<int> list {1, 2, 3};
        QCOMPARE(list.description(), QStringLiteral("[1, 2, 3]"));
        QCOMPARE(LinkedList<int>().description(), QStringLiteral("[]"));
        QCOMPARE(list.count(), 3);
        QCOMPARE(list[1], 2);

        list.insert(0, 0);
        list.insert(9, 2);
        QCOMPARE(forward(list), (QList<int> {0, 1, 9, 2, 3}));
        QCOMPARE(list.removeAt(2), 9);
        QCOMPARE(list.removeLast(), 3);
        QCOMPARE(backward(list), (QList<int> {0, 1, 2}));

        LinkedList<int> other {7, 8};
        list.insert(other, 1);
        QCOMPARE(forward(list), (QList<int> {0, 7, 8, 1, 2}));
        QCOMPARE(backward(list), (QList<int> {0, 7, 8, 1, 2}));
        list.insert(LinkedList<int>(), 0);
        QCOMPARE(list.count(), 5);

        list.reverse();
        QCOMPARE(forward(list), (QList<int> {2, 1, 8, 7, 0}));
        QCOMPARE(backward(list), (QList<int> {2, 1, 8, 7, 0}));
        list.append(5);
        QCOMPARE(forward(list), (QList<int> {2, 1, 8, 7, 0, 5}));

        LinkedList<int> appended {1};
        appended.append(LinkedList<int> {2, 3});
        QCOMPARE(forward(appended.filter([](int v) { return v != 2; })), (QList<int> {1, 3}));
        QCOMPARE(forward(appended.map<QString>([](int v) { return QString::number(v * 10); })),
                 (QStringList {QStringLiteral("10"), QStringLiteral("20"), QStringLiteral("30")}));

        QCOMPARE(list.startIndex().tag, 0);
        QCOMPARE(list.endIndex().tag, 6);
        QCOMPARE(LinkedList<int>().endIndex().tag, 0);
        QVERIFY(list.startIndex() < LinkedList<int>::indexAfter(list.startIndex()));

        list.removeAll();
        QVERIFY(list.isEmpty());
    }

    // Dropping a long queue must release its nodes iteratively; a recursive release of a million
    // nodes overflows the stack and crashes.
    void releasingLongQueueDoesNotRecurse()
    {
        auto q = std::make_unique<Queue<int>>();
        for (int i = 0; i < 1'000'000; ++i)
            q->enqueue(i);
        QCOMPARE(q->count(), 1'000'000);
        std::weak_ptr<LinkedList<int>::Node> tail = q->list->last();
        q.reset();
        QVERIFY(tail.expired());
    }
};

QTEST_GUILESS_MAIN(TestLinkedList)
#include "tst_linkedlist.moc"
