/*
 * Stores values in a chain of shared-pointer nodes. head owns the first node, each next owns the
 * following one, and previous links are weak, so no cycle holds memory. Positional operations such
 * as count, nodeAt and insert at i walk from head. Appends go through last(), which starts from a
 * weak tail cache and walks forward. Index pairs a node with its position as a tag.
 */
#pragma once

#include <QString>
#include <QTextStream>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>

// Doubly linked list with strong forward links and weak back links. Main thread only.
//
// The list owns its nodes through `head` and the chain of `next` links. Releasing a node releases
// its successors iteratively, so dropping a very long list never recurses. A weak cache of the
// tail keeps appends O(1) amortised; it is validated on every use, so it can never be wrong, only
// stale, and `last` walks forward from it.
template<typename T> class LinkedList
{
public:
    struct Node
    {
        explicit Node(T v)
            : value(std::move(v))
        {
        }
        ~Node()
        {
            // Detaches each successor's next before releasing it, so freeing a chain of any length
            // runs as a loop instead of one nested destructor per node. The loop stops at a node
            // that something else also holds, leaving that node and its successors alive.
            std::shared_ptr<Node> n = std::move(next);
            while (n && n.use_count() == 1) {
                std::shared_ptr<Node> following = std::move(n->next);
                n.reset();
                n = std::move(following);
            }
        }
        T value;
        std::shared_ptr<Node> next;
        std::weak_ptr<Node> previous;
    };
    using NodePtr = std::shared_ptr<Node>;

    struct Index
    {
        NodePtr node;
        qint64 tag = 0;
        // Only the tag is compared, so two Index values at the same position are equal even with
        // different node pointers.
        bool operator==(const Index &o) const { return tag == o.tag; }
        bool operator<(const Index &o) const { return tag < o.tag; }
    };

    LinkedList() = default;
    LinkedList(std::initializer_list<T> values)
    {
        for (const T &v : values)
            append(v);
    }

    NodePtr head;

    bool isEmpty() const { return !head; }
    NodePtr first() const { return head; }
    NodePtr last() const
    {
        NodePtr n = m_tail.lock();
        // A cached tail that was removed fails belongsHere, and the walk restarts at head. A
        // cached node that is still linked but no longer last is simply walked forward from. The
        // result is stored back, so the next call starts at the true tail.
        if (!n || !belongsHere(n))
            n = head;
        while (n && n->next)
            n = n->next;
        m_tail = n;
        return n;
    }
    qint64 count() const
    {
        qint64 c = 0;
        for (Node *n = head.get(); n; n = n->next.get())
            ++c;
        return c;
    }
    NodePtr nodeAt(qint64 i) const
    {
        // i must lie in 0 to count()-1, and reaching it costs i steps from head.
        Q_ASSERT(i >= 0);
        NodePtr n = head;
        for (qint64 k = 0; k < i && n; ++k)
            n = n->next;
        Q_ASSERT(n);
        return n;
    }
    const T &operator[](qint64 i) const { return nodeAt(i)->value; }

    void append(T value) { append(std::make_shared<Node>(std::move(value))); }
    void append(const NodePtr &node)
    {
        if (NodePtr tail = last()) {
            // The node must be unlinked. It becomes the tail and the cache points at it, so a run
            // of appends costs O(1) each.
            node->previous = tail;
            tail->next = node;
        } else {
            head = node;
        }
        m_tail = node;
    }
    void append(const LinkedList &other)
    {
        for (Node *n = other.head.get(); n; n = n->next.get())
            append(n->value);
    }

    void insert(T value, qint64 i) { insert(std::make_shared<Node>(std::move(value)), i); }
    void insert(const NodePtr &node, qint64 i)
    {
        // Position 0 prepends, and any other i links the node after the node at i - 1, so i equal
        // to count() appends. The tail cache is left alone, and last() walks forward past it.
        if (i == 0) {
            node->next = head;
            if (head)
                head->previous = node;
            head = node;
            return;
        }
        NodePtr before = nodeAt(i - 1);
        node->previous = before;
        node->next = before->next;
        if (before->next)
            before->next->previous = node;
        before->next = node;
    }
    // Links the other list's own nodes in, without copying them.
    void insert(const LinkedList &other, qint64 i)
    {
        if (other.isEmpty())
            return;
        NodePtr otherLast = other.last();
        if (i == 0) {
            otherLast->next = head;
            if (head)
                head->previous = otherLast;
            head = other.head;
            return;
        }
        NodePtr before = nodeAt(i - 1);
        otherLast->next = before->next;
        if (before->next)
            before->next->previous = otherLast;
        before->next = other.head;
        other.head->previous = before;
    }

    T remove(NodePtr node)
    {
        // The node must belong to this list. Clearing both links makes belongsHere reject it
        // later, and a tail cache pointing at it moves to the predecessor. Example: removing B
        // from A, B, C links A to C and returns B's value, moved out.
        NodePtr prev = node->previous.lock();
        NodePtr next = node->next;
        if (prev)
            prev->next = next;
        else
            head = next;
        if (next)
            next->previous = prev;
        node->previous.reset();
        node->next.reset();
        if (m_tail.lock() == node)
            m_tail = prev;
        return std::move(node->value);
    }
    T removeAt(qint64 i) { return remove(nodeAt(i)); }
    T removeLast()
    {
        NodePtr tail = last();
        Q_ASSERT(tail);
        return remove(tail);
    }
    void removeAll()
    {
        // Releasing head frees the chain through Node's looping destructor, except for nodes that
        // other code still holds.
        head.reset();
        m_tail.reset();
    }

    void reverse()
    {
        NodePtr n = head;
        NodePtr newHead;
        while (n) {
            NodePtr following = n->next;
            NodePtr prev = n->previous.lock();
            // Swaps each node's links: the strong link now points to the former predecessor and
            // the weak one to the former successor. A, B, C becomes C, B, A, with A's next empty.
            n->next = prev;
            n->previous = following;
            newHead = n;
            n = following;
        }
        // The old head now only hangs off the chain; the new head is the last node visited.
        m_tail = head;
        head = newHead;
    }

    template<typename U> LinkedList<U> map(const std::function<U(const T &)> &fn) const
    {
        LinkedList<U> out;
        for (Node *n = head.get(); n; n = n->next.get())
            out.append(fn(n->value));
        return out;
    }
    LinkedList filter(const std::function<bool(const T &)> &predicate) const
    {
        LinkedList out;
        for (Node *n = head.get(); n; n = n->next.get()) {
            if (predicate(n->value))
                out.append(n->value);
        }
        return out;
    }

    Index startIndex() const { return {head, 0}; }
    // Tags are positions, so start is 0 and end is count(), found by a full walk. On an empty list
    // both are tag 0 and compare equal.
    Index endIndex() const { return head ? Index {head, count()} : Index {nullptr, 0}; }
    // i must not be an end index, because its node is dereferenced.
    static Index indexAfter(const Index &i) { return {i.node->next, i.tag + 1}; }

    // Iteration over values, head to tail.
    class const_iterator
    {
    public:
        explicit const_iterator(const Node *n)
            : m_node(n)
        {
        }
        const T &operator*() const { return m_node->value; }
        const_iterator &operator++()
        {
            m_node = m_node->next.get();
            return *this;
        }
        bool operator!=(const const_iterator &o) const { return m_node != o.m_node; }
        bool operator==(const const_iterator &o) const { return m_node == o.m_node; }

    private:
        const Node *m_node;
    };
    const_iterator begin() const { return const_iterator(head.get()); }
    const_iterator end() const { return const_iterator(nullptr); }

    // "[1, 2, 3]"; "[]" when empty.
    QString description() const
    {
        QString out;
        QTextStream s(&out);
        s << '[';
        bool firstItem = true;
        for (Node *n = head.get(); n; n = n->next.get()) {
            if (!firstItem)
                s << ", ";
            // T needs a QTextStream << operator. flush writes the buffered text into out before it
            // is returned.
            s << n->value;
            firstItem = false;
        }
        s << ']';
        s.flush();
        return out;
    }

private:
    bool belongsHere(const NodePtr &n) const
    {
        // A node that was unlinked has neither neighbour; only the head may then be alone.
        return n == head || !n->previous.expired();
    }
    mutable std::weak_ptr<Node> m_tail;
};
