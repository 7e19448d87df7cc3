// Edge topology and meshes: the worked examples, the walk oracles (every
// edge named the right way round by its polygons; strips and fans unrolled
// give back their triangles), and failures.
#include <algorithm>
#include <map>

#include "objdb/db_internal.h"
#include "tri_fixture.h"
#include "support/alloc_sweep.h"

namespace {

using Triple = std::array<int32_t, 3>;

// A triangle with its smallest point first, keeping its turning sense.
Triple canonical(Triple t) {
    while (t[0] != std::min({t[0], t[1], t[2]})) t = {t[1], t[2], t[0]};
    // The turning ends because the smallest value is one of the three. (5, 2, 7) becomes (2, 7,
    // 5), while its mirror (7, 2, 5) becomes (2, 5, 7), so a triangle wound the wrong way never
    // compares equal to the right one.
    return t;
}

// The side is directed: {0, 1, 2} has 0 -> 1, 1 -> 2 and, through the modulo, 2 -> 0, but not 1 ->
// 0. The polygon must not be null.
bool has_side(const Polygon *p, int32_t a, int32_t b) {
    for (int32_t k = 0; k < p->vertexCount; ++k)
        if (p->points[k] == a && p->points[(k + 1) % p->vertexCount] == b) return true;
    if (p->vertexCount == 2) return p->points[1] == a && p->points[0] == b;
    return false;
}

}  // namespace

// The two walks check a finished build by reading it back through the getters, so they can follow
// any build whatever its model. Their ASSERTs end only the walk itself; the calling test runs on.
class EdgeMeshTest : public TriTest {
protected:
    // Every edge: its right polygon runs p0 -> p1; its left polygon runs
    // p1 -> p0 (meshes drawn with one winding); next edges follow on.
    void expect_edges_consistent(bool oneWinding = true) {
        for (int32_t e = 0; e < op->GetEdgeCount(db); ++e) {
            const Edge *edge = op->GetEdge(db, e);
            const Polygon *right = op->GetPolygon(db, edge->rightPolygon);
            ASSERT_NE(right, nullptr) << "edge " << e;
            EXPECT_TRUE(has_side(right, edge->p0, edge->p1)) << "edge " << e;
            // A border edge has only a right polygon and holds -1 on the left, so the right one is
            // required and the left one is optional.
            if (edge->leftPolygon >= 0) {
                const Polygon *left = op->GetPolygon(db, edge->leftPolygon);
                // With mixed winding both polygons may run p0 -> p1, so the same direction is
                // accepted on the left as well when oneWinding is false.
                bool named = has_side(left, edge->p1, edge->p0) || (!oneWinding && has_side(left, edge->p0, edge->p1));
                EXPECT_TRUE(named) << "edge " << e;
            }
            // The next edge may have been stored in the direction of the neighbouring polygon, so
            // either of its ends may be the one that meets p1.
            if (edge->rightEdge >= 0) {
                const Edge *next = op->GetEdge(db, edge->rightEdge);
                EXPECT_TRUE(next->p0 == edge->p1 || next->p1 == edge->p1) << "edge " << e;
            }
        }
        // A point may only name an edge that starts at it, not one that merely ends there. A point
        // with a negative edgeNo is passed over.
        for (int32_t p = 0; p < op->GetPointCount(db); ++p) {
            int32_t e = op->GetPoint(db, p)->edgeNo;
            if (e >= 0) {
                EXPECT_EQ(op->GetEdge(db, e)->p0, p);
            }
        }
    }

    // The triangles of every strip and fan, unrolled, against the triangles
    // of the polygons in them; every polygon in exactly one mesh.
    void expect_meshes_unroll() {
        // Multisets keep the count of equal triangles, so one drawn twice by a strip shows up as a
        // difference; plain sets would hide it.
        std::multiset<Triple> unrolled, held;
        std::vector<int> used(static_cast<size_t>(op->GetPolygonCount(db)), 0);
        for (int32_t m = 0; m < op->GetMeshCount(db); ++m) {
            const Mesh *mesh = op->GetMesh(db, m);
            std::vector<const MeshNode *> nodes;
            for (const MeshNode *n = mesh->nodes; n; n = n->next) {
                nodes.push_back(n);
                // A node gives its point twice, directly and as a corner of its polygon, and both
                // have to agree.
                EXPECT_EQ(op->GetPolygon(db, n->polygon)->points[n->corner], n->point);
                if (n->next) {
                    EXPECT_EQ(n->next->previous, n);
                }
            }
            ASSERT_EQ(static_cast<int32_t>(nodes.size()), mesh->nodeCount);
            // Several nodes of a mesh can name the same polygon. The set folds them together, so
            // `used` counts meshes per polygon and not nodes.
            std::set<int32_t> polygons;
            for (const MeshNode *n : nodes) polygons.insert(n->polygon);
            for (int32_t p : polygons) ++used[static_cast<size_t>(p)];
            // Types 0 (strip) and 1 (fan) are unrolled here; line strips and point lists form no
            // triangles. Writing i + 2 < size also avoids unsigned wrap-around on short chains.
            for (size_t i = 0; mesh->type <= 1 && i + 2 < nodes.size(); ++i) {
                Triple t;
                if (mesh->type == 0) {
                    // Every second strip triangle swaps its first two nodes to keep the winding:
                    // the chain A B C D gives (A, B, C) and then (C, B, D).
                    t = i % 2 ? Triple{nodes[i + 1]->point, nodes[i]->point, nodes[i + 2]->point}
                              : Triple{nodes[i]->point, nodes[i + 1]->point, nodes[i + 2]->point};
                } else {
                    // A fan keeps node 0 in every triangle: A B C D gives (A, B, C) and (A, C, D).
                    t = {nodes[0]->point, nodes[i + 1]->point, nodes[i + 2]->point};
                }
                // The chain may enter a triangle at another corner than its polygon starts with,
                // so both sides are compared in canonical form.
                unrolled.insert(canonical(t));
            }
            // Only 3-corner polygons go into `held`. A quad in a strip would add two triangles to
            // `unrolled` and none here, so the walk is for models whose strips and fans hold
            // triangles alone.
            if (mesh->type <= 1)
                for (int32_t p : polygons) {
                    const Polygon *poly = op->GetPolygon(db, p);
                    if (poly->vertexCount == 3)
                        held.insert(canonical({poly->points[0], poly->points[1], poly->points[2]}));
                }
        }
        EXPECT_EQ(unrolled, held);
        // This covers lines and single points too: 0 means a polygon was left out, 2 that two
        // meshes share it.
        for (size_t p = 0; p < used.size(); ++p) EXPECT_EQ(used[p], 1) << "polygon " << p;
    }

    // A disc: point 0 in the middle, `rim` triangles around it.
    void make_disc(int rim) {
        // The corner numbers below are literal, so the disc has to be the first thing put into the
        // database.
        add_point(0, 0, 0);
        for (int i = 0; i < rim; ++i) add_point(std::cos(2 * M_PI * i / rim), std::sin(2 * M_PI * i / rim), 0);
        // The modulo closes the ring: with rim = 3000 the last triangle is {0, 3000, 1}.
        for (int i = 0; i < rim; ++i) add_polygon({0, 1 + i, 1 + (i + 1) % rim});
    }
};

TEST_F(EdgeMeshTest, TwoTrianglesShareOneEdge) {
    // Integer division lays the points out as 0 (0,0), 1 (1,0), 2 (0,1) and 3 (1,1).
    for (int i = 0; i < 4; ++i) add_point(i % 2, i / 2, 0);
    add_polygon({0, 1, 2});
    add_polygon({2, 1, 3});
    ASSERT_EQ(op->BuildEdges(db), DB_OK);
    // Three sides each, less the one they share: 3 + 3 - 1 = 5.
    ASSERT_EQ(op->GetEdgeCount(db), 5);
    int borders = 0;
    for (int32_t e = 0; e < 5; ++e) {
        const Edge *edge = op->GetEdge(db, e);
        // Comparing the smaller and larger end finds the shared edge whichever way it was stored.
        if (std::min(edge->p0, edge->p1) == 1 && std::max(edge->p0, edge->p1) == 2) {
            EXPECT_EQ(edge->rightPolygon, 0);
            EXPECT_EQ(edge->leftPolygon, 1);
        } else {
            EXPECT_EQ(edge->leftPolygon, -1);
            ++borders;
        }
    }
    EXPECT_EQ(borders, 4);
    expect_edges_consistent();
    EXPECT_EQ(op->GetEdge(db, 5), nullptr);
}

TEST_F(EdgeMeshTest, QuadEdgesFollowEachOther) {
    make_grid(2, 2);
    ASSERT_EQ(op->BuildEdges(db), DB_OK);
    ASSERT_EQ(op->GetEdgeCount(db), 4);
    for (int32_t e = 0; e < 4; ++e) EXPECT_EQ(op->GetEdge(db, e)->rightEdge, (e + 1) % 4);
    EXPECT_EQ(op->GetPoint(db, 0)->edgeNo, 0);
    EXPECT_EQ(op->GetEdge(db, 0)->p0, 0);
    EXPECT_EQ(op->GetEdge(db, 0)->p1, 1);
    // The polygon names its closing edge, the one from which rightEdge leads back to edge 0.
    EXPECT_EQ(op->GetPolygon(db, 0)->edgeNo, 3);
}

TEST_F(EdgeMeshTest, SameWindingStillSharesTheEdgeAndShortPolygons) {
    for (int i = 0; i < 4; ++i) add_point(i % 2, i / 2, 0);
    add_polygon({0, 1, 2});
    add_polygon({1, 2, 3});  // runs 1 -> 2 as well
    add_polygon({0, 3});
    add_polygon({3});
    ASSERT_EQ(op->BuildEdges(db), DB_OK);
    // The first triangle gives 3 edges, the second adds 2 -> 3 and 3 -> 1, the 2-corner polygon
    // adds one and the single point none: 6.
    EXPECT_EQ(op->GetEdgeCount(db), 6);
    int32_t shared = -1;
    for (int32_t e = 0; e < op->GetEdgeCount(db); ++e)
        if (op->GetEdge(db, e)->p0 == 1 && op->GetEdge(db, e)->p1 == 2) shared = e;
    ASSERT_GE(shared, 0);
    EXPECT_EQ(op->GetEdge(db, shared)->leftPolygon, 1);
    EXPECT_EQ(op->GetPolygon(db, 2)->edgeNo, 5);
    EXPECT_EQ(op->GetPolygon(db, 3)->edgeNo, -1);
    expect_edges_consistent(false);
}

TEST_F(EdgeMeshTest, AGridAndItsTriangulationAreConsistent) {
    make_grid(12, 9);
    ASSERT_EQ(op->BuildEdges(db), DB_OK);
    // The grid has 12 by 9 points: 11 * 9 = 99 edges along the rows and 12 * 8 = 96 across them.
    EXPECT_EQ(op->GetEdgeCount(db), 11 * 9 + 12 * 8);
    expect_edges_consistent();
    ASSERT_EQ(op->TriangulatePolygons(db, 0), DB_OK);
    ASSERT_EQ(op->BuildEdges(db), DB_OK);
    // Each of the 11 * 8 quads gains one diagonal, 195 + 88 = 283. The second build replaces the
    // earlier edges; it does not add to them.
    EXPECT_EQ(op->GetEdgeCount(db), 11 * 9 + 12 * 8 + 11 * 8);
    expect_edges_consistent();
}

TEST_F(EdgeMeshTest, AHubWithThousandsOfEdgesGetsEachEdgeOnce) {
    make_disc(3000);
    ASSERT_EQ(op->BuildEdges(db), DB_OK);
    EXPECT_EQ(op->GetEdgeCount(db), 6000);
    int spokes = 0;
    for (int32_t e = 0; e < op->GetEdgeCount(db); ++e) {
        const Edge *edge = op->GetEdge(db, e);
        if (edge->p0 != 0 && edge->p1 != 0) continue;
        ++spokes;
        // Every spoke lies between two triangles, so both of its sides are taken. The rim edges,
        // skipped above, are the borders.
        EXPECT_GE(edge->leftPolygon, 0);
    }
    EXPECT_EQ(spokes, 3000);
    expect_edges_consistent();
    MeshOptions fans{1, 1, 0, 0};
    ASSERT_EQ(op->BuildMeshes(db, &fans), DB_OK);
    ASSERT_EQ(op->GetMeshCount(db), 1);
    EXPECT_EQ(op->GetMesh(db, 0)->type, 1);
    // A fan of n nodes holds n - 2 triangles. The 3002 nodes are the hub, 3000 rim points and the
    // first rim point again to close the disc.
    EXPECT_EQ(op->GetMesh(db, 0)->nodeCount, 3002);
    expect_meshes_unroll();
}

TEST_F(EdgeMeshTest, TwoTrianglesMakeOneStripOrTwo) {
    for (int i = 0; i < 4; ++i) add_point(i % 2, i / 2, 0);
    op->AddSurface(db, "A");
    op->AddSurface(db, "B");
    add_polygon({0, 1, 2}, "A");
    add_polygon({2, 1, 3}, "A");
    ASSERT_EQ(op->BuildMeshes(db, nullptr), DB_OK);
    ASSERT_EQ(op->GetMeshCount(db), 1);
    EXPECT_EQ(op->GetMesh(db, 0)->nodeCount, 4);
    EXPECT_EQ(op->GetMesh(db, 0)->type, 0);
    expect_meshes_unroll();
    op->SetPolygonSurface(db, 1, "B");
    ASSERT_EQ(op->BuildMeshes(db, nullptr), DB_OK);
    ASSERT_EQ(op->GetMeshCount(db), 2);
    EXPECT_EQ(op->GetMesh(db, 0)->nodeCount, 3);
    EXPECT_EQ(op->GetMesh(db, 1)->nodeCount, 3);
    // The surface index sits above the low byte, which holds the mesh type: surface 1, type 0
    // gives 0x100.
    EXPECT_EQ(op->GetMesh(db, 1)->key, (1u << 8) | 0u);
    expect_meshes_unroll();
    EXPECT_EQ(op->GetMeshNode(db, 0, 2)->point, op->GetMesh(db, 0)->nodes->next->next->point);
    EXPECT_EQ(op->GetMeshNode(db, 0, 3), nullptr);
    EXPECT_EQ(op->GetMeshNode(db, 2, 0), nullptr);
}

TEST_F(EdgeMeshTest, OddPrependedNodesAreDroppedOrTheChainTurned) {
    // Polygon 1 lies before polygon 0's start edge and adds one node at the
    // front; the forward nodes are odd too, so it is taken off again.
    for (int i = 0; i < 4; ++i) add_point(i % 2, i / 2, 0);
    add_polygon({2, 1, 3});
    add_polygon({0, 1, 2});
    // The second option is 0, so the other start edges are not tried and the result depends on the
    // one the build begins with.
    MeshOptions single{0, 0, 0, 0};
    ASSERT_EQ(op->BuildMeshes(db, &single), DB_OK);
    ASSERT_EQ(op->GetMeshCount(db), 2);
    EXPECT_EQ(op->GetMesh(db, 0)->nodeCount, 3);
    expect_meshes_unroll();
    // With the other start edges tried, one strip holds both.
    ASSERT_EQ(op->BuildMeshes(db, nullptr), DB_OK);
    ASSERT_EQ(op->GetMeshCount(db), 1);
    expect_meshes_unroll();

    // A quad (even) with a triangle before its start edge: the chain turns.
    DbTest::TearDown();
    // The next model uses literal point numbers from 0, so it needs an empty database.
    SetUp();
    add_point(0, 0, 0);
    add_point(1, 0, 0);
    add_point(1, 1, 0);
    add_point(0, 1, 0);
    add_point(0.5, -1, 0);
    add_polygon({0, 1, 2, 3});
    add_polygon({1, 0, 4});
    ASSERT_EQ(op->BuildMeshes(db, &single), DB_OK);
    ASSERT_EQ(op->GetMeshCount(db), 1);
    std::vector<int32_t> chain;
    for (const MeshNode *n = op->GetMesh(db, 0)->nodes; n; n = n->next) chain.push_back(n->point);
    // Unrolled, the chain gives (2, 3, 1) and (1, 3, 0), the two halves of the quad, then (1, 0,
    // 4), the triangle, all in their own winding. Read from the other end it would start with (4,
    // 0, 1), which is wound against polygon 1.
    EXPECT_EQ(chain, (std::vector<int32_t>{2, 3, 1, 0, 4}));
}

TEST_F(EdgeMeshTest, MaxNodesAndDefaults) {
    make_grid(6, 6);
    ASSERT_EQ(op->TriangulatePolygons(db, 0), DB_OK);
    // The third option caps the nodes of a mesh. At 3 each of the 5 * 5 * 2 = 50 triangles fills a
    // mesh of its own.
    MeshOptions three{0, 1, 3, 0};
    ASSERT_EQ(op->BuildMeshes(db, &three), DB_OK);
    EXPECT_EQ(op->GetMeshCount(db), 50);
    for (int32_t m = 0; m < op->GetMeshCount(db); ++m) EXPECT_EQ(op->GetMesh(db, m)->nodeCount, 3);
    expect_meshes_unroll();
    ASSERT_EQ(op->BuildMeshes(db, nullptr), DB_OK);
    EXPECT_LT(op->GetMeshCount(db), 50);
    for (int32_t m = 0; m < op->GetMeshCount(db); ++m) EXPECT_EQ(op->GetMesh(db, m)->type, 0);
    expect_meshes_unroll();
}

TEST_F(EdgeMeshTest, StripsStopWhereCornerEntriesDiffer) {
    make_grid(4, 2);
    // Quads 0 and 1 share points 1 and 5 but give them different normals.
    std::vector<int32_t> up, tilted;
    for (int k = 0; k < 4; ++k) {
        const double n0[3] = {0, 0, 1}, n1[3] = {0, 0.5, 1};
        up.push_back(op->AddNormal(db, n0));
        tilted.push_back(op->AddNormal(db, n1));
    }
    // Quads 1 and 2 get equal normals at their common points 2 and 6, so they join into one strip
    // of 6 nodes, while quad 0 stays alone with 4.
    op->SetPolygonNormalIndices(db, 0, 4, up.data());
    op->SetPolygonNormalIndices(db, 1, 4, tilted.data());
    op->SetPolygonNormalIndices(db, 2, 4, tilted.data());
    ASSERT_EQ(op->BuildMeshes(db, nullptr), DB_OK);
    ASSERT_EQ(op->GetMeshCount(db), 2);
    EXPECT_EQ(op->GetMesh(db, 0)->nodeCount, 4);
    EXPECT_EQ(op->GetMesh(db, 1)->nodeCount, 6);
}

TEST_F(EdgeMeshTest, LineStripsPointListsKeysAndSorting) {
    op->AddSurface(db, "A");
    op->AddSurface(db, "B");
    for (int i = 0; i < 6; ++i) add_point(i, 0, 0);
    add_polygon({2, 3}, "B");
    add_polygon({0, 1}, "B");
    add_polygon({1, 2}, "B");
    add_polygon({4}, "A");
    add_polygon({5}, "B");
    add_polygon({3}, "A");
    add_polygon({0, 1, 4}, "B");
    MeshOptions plain{0, 1, 0, 0};
    ASSERT_EQ(op->BuildMeshes(db, &plain), DB_OK);
    // Without links each 2-corner polygon is a line strip of its own.
    EXPECT_EQ(op->GetMeshCount(db), 1 + 3 + 2);
    MeshOptions linked{1 | 2, 1, 0, 0};
    ASSERT_EQ(op->BuildMeshes(db, &linked), DB_OK);
    // One point list for A; for B one line strip out of three lines, the triangle and one point
    // list.
    ASSERT_EQ(op->GetMeshCount(db), 1 + 1 + 2);
    std::vector<uint32_t> keys;
    for (int32_t m = 0; m < op->GetMeshCount(db); ++m) keys.push_back(op->GetMesh(db, m)->key);
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
    // The triangle touches the lines' points, so with links it is a fan.
    EXPECT_EQ(keys, (std::vector<uint32_t>{0x003, 0x101, 0x102, 0x103}));
    for (int32_t m = 0; m < op->GetMeshCount(db); ++m) {
        const Mesh *mesh = op->GetMesh(db, m);
        if (mesh->type != 2) continue;
        std::vector<int32_t> points;
        for (const MeshNode *n = mesh->nodes; n; n = n->next) points.push_back(n->point);
        // The lines were added as 2-3, 0-1, 1-2, so the chain has to grow in front of its first
        // line as well to come out in this order.
        EXPECT_EQ(points, (std::vector<int32_t>{0, 1, 2, 3}));
    }
    MeshOptions one{0, 1, 1, 0};
    ASSERT_EQ(op->BuildMeshes(db, &one), DB_OK);
    int lists = 0;
    for (int32_t m = 0; m < op->GetMeshCount(db); ++m) lists += op->GetMesh(db, m)->type == 3;
    // With a cap of one node A's two points no longer fit in one list, which makes two lists for A
    // and one for B.
    EXPECT_EQ(lists, 3);
    // meshUsed is a mark that must be back at 0 after a build.
    for (int32_t i = 0; i < op->GetPolygonCount(db); ++i) EXPECT_EQ(op->GetPolygon(db, i)->meshUsed, 0);
    EXPECT_EQ(op->FreeMeshes(db), DB_OK);
    EXPECT_EQ(op->GetMeshCount(db), 0);
}

TEST_F(EdgeMeshTest, KeysCarryTheSurfaceTransparency) {
    const char *names[] = {"Clear", "Glass", "Odd"};
    const float transparency[] = {0.0f, 0.5f, 2.0f};
    for (int s = 0; s < 3; ++s) {
        op->AddSurface(db, names[s]);
        Material *material = op->CreateMaterial(db, names[s]);
        ASSERT_NE(material, nullptr);
        material->type = 2;  // built: taken as it is at time 0
        material->transparency = transparency[s];
        op->GetSurface(db, s)->material = material;
    }
    for (int i = 0; i < 3; ++i) add_point(i, i % 2, 0);
    // The polygons go in as Glass, Odd, Clear, so the mesh order checked below comes from the sort
    // and not from the order of adding.
    add_polygon({0, 1, 2}, "Glass");
    add_polygon({0, 1, 2}, "Odd");
    add_polygon({0, 1, 2}, "Clear");
    MeshOptions sorted{2, 1, 0, 0};
    ASSERT_EQ(op->BuildMeshes(db, &sorted), DB_OK);
    ASSERT_EQ(op->GetMeshCount(db), 3);
    // T = transparency * 255 + 0.5, cut to a byte.
    EXPECT_EQ(op->GetMesh(db, 0)->key, 0x00000000u);
    EXPECT_EQ(op->GetMesh(db, 1)->key, 0x80000100u);
    // 2.0 * 255 + 0.5 is 510.5, held at 255. Keeping just the low byte of 510 would give 0xFE
    // instead. For Glass, 0.5 gives exactly 128, or 0x80.
    EXPECT_EQ(op->GetMesh(db, 2)->key, 0xFF000200u);
}

TEST_F(EdgeMeshTest, BuildingMeshesLeavesUserDataAlone) {
    make_grid(5, 5);
    ASSERT_EQ(op->AllocPolygonUserData(db, 8), DB_OK);
    ASSERT_EQ(op->AllocPointUserData(db, 4), DB_OK);
    std::vector<void *> before;
    // The pointers themselves are kept, so a block that was moved or swapped during the build is
    // noticed even if its bytes are the same.
    for (int32_t i = 0; i < op->GetPolygonCount(db); ++i) before.push_back(op->GetPolygon(db, i)->userData);
    void *pointData = op->GetPoint(db, 7)->userData;
    MeshOptions fans{1, 1, 0, 0};
    ASSERT_EQ(op->BuildMeshes(db, &fans), DB_OK);
    for (int32_t i = 0; i < op->GetPolygonCount(db); ++i) EXPECT_EQ(op->GetPolygon(db, i)->userData, before[static_cast<size_t>(i)]);
    EXPECT_EQ(op->GetPoint(db, 7)->userData, pointData);
    EXPECT_NE(db->currentLayer->pointUserData, nullptr);
}

TEST_F(EdgeMeshTest, FreeEdgesClearsWhatNamesThem) {
    make_grid(3, 3);
    ASSERT_EQ(op->BuildEdges(db), DB_OK);
    EXPECT_EQ(op->FreeEdges(db), DB_OK);
    EXPECT_EQ(op->GetEdgeCount(db), 0);
    // Points and polygons refer to edges by index, so with the edges gone each reference has to
    // return to -1.
    for (int32_t p = 0; p < op->GetPointCount(db); ++p) EXPECT_EQ(op->GetPoint(db, p)->edgeNo, -1);
    for (int32_t i = 0; i < op->GetPolygonCount(db); ++i) EXPECT_EQ(op->GetPolygon(db, i)->edgeNo, -1);
}

TEST_F(EdgeMeshTest, SortPolygonsRenumbersEdgesAndMeshes) {
    op->AddSurface(db, "A");
    op->AddSurface(db, "B");
    make_grid(6, 5, "B");
    ASSERT_EQ(op->TriangulatePolygons(db, 0), DB_OK);
    op->SetPolygonSurface(db, 5, "A");
    op->SetPolygonSurface(db, 17, "A");
    // Corner counts differ too, so the sort moves polygons both ways.
    int32_t q = add_point(10, 0, 0);
    add_point(11, 0, 0);
    add_point(11, 1, 0);
    add_polygon({q, q + 1, q + 2});
    add_polygon({q, q + 2});
    // Mesh nodes refer to polygons by number. Building before the sort means those numbers must
    // follow the moved polygons, which the unrolling below reads through them.
    ASSERT_EQ(op->BuildMeshes(db, nullptr), DB_OK);
    ASSERT_EQ(op->SortPolygons(db), DB_OK);
    // This polygon was added last, so finding it first shows that the sort really moved something.
    EXPECT_EQ(op->GetPolygon(db, 0)->vertexCount, 2);
    expect_edges_consistent();
    expect_meshes_unroll();
}

TEST_F(EdgeMeshTest, SortPolygonsThatCannotRenumberDoesNotSort) {
    for (int i = 0; i < 4; ++i) add_point(i % 2, i / 2, 0);
    add_polygon({0, 1, 3, 2});
    add_polygon({0, 1, 2});
    op->SetPolygonTag(db, 0, VZ_ID4('P', 'A', 'R', 'T'), "Quad");
    vz::mem_test_fail_at(0);
    // EXPECT and not ASSERT: leaving the test here would skip the reset below and keep the forced
    // failure on for later tests.
    EXPECT_EQ(op->SortPolygons(db), DB_ERR_MEMORY);
    vz::mem_test_fail_at(-1);
    // A finished sort would put the triangle first, so 4 corners here, with the tag still on
    // polygon 0, show that nothing moved.
    EXPECT_EQ(op->GetPolygon(db, 0)->vertexCount, 4);
    PolygonTagMap *part = op->GetNextPolygonTagMap(db, nullptr, VZ_ID4('P', 'A', 'R', 'T'));
    EXPECT_STREQ(op->GetPolygonTag(db, part, 0)->text, "Quad");
}

TEST(EdgeMeshMemory, EveryFailureIsReportedAndLeavesNoHalfBuild) {
    for (int which = 0; which < 2; ++which) {
        bool finished = false;
        // Each round makes allocation k fail, with k rising until the build no longer reaches it.
        // The limit of 2000 only stops a sweep that never ends.
        for (long k = 0; k < 2000 && !finished; ++k) {
            // A fresh database each round keeps one failed build from affecting the next.
            ObjectDatabase *db = CreateDatabase(0);
            ObjectDatabaseOperations *op = &db->operations;
            op->AddLayer(db, "m");
            op->SelectPolygonType(db, VZ_ID_FACE);
            for (int y = 0; y < 4; ++y)
                for (int x = 0; x < 5; ++x) {
                    const double p[3] = {static_cast<double>(x), static_cast<double>(y), 0};
                    op->AddPoint(db, p);
                }
            for (int y = 0; y < 3; ++y)
                for (int x = 0; x < 4; ++x) {
                    const int32_t q[4] = {y * 5 + x, y * 5 + x + 1, (y + 1) * 5 + x + 1, (y + 1) * 5 + x};
                    op->AddPolygon(db, 4, q, nullptr);
                }
            const int32_t line[2] = {0, 19};
            op->AddPolygon(db, 2, line, nullptr);
            // Only the first index of `line` is read here, giving a single-point polygon at point
            // 0, so the sweep covers point lists too.
            op->AddPolygon(db, 1, line, nullptr);
            MeshOptions options{1 | 2, 1, 0, 0};
            long used = 0;
            DbError rc = alloc_sweep::failing_at(
                k, [&] { return which == 0 ? op->BuildEdges(db) : op->BuildMeshes(db, &options); }, &used);
            ASSERT_TRUE(rc == DB_OK || rc == DB_ERR_MEMORY);
            // A reported failure must leave a count of 0, not a partial result. Success ends the
            // sweep only when no more than k allocations were made, since then the chosen one was
            // never reached.
            if (rc == DB_ERR_MEMORY) {
                EXPECT_EQ(db->lastError, DB_ERR_MEMORY);
                EXPECT_EQ(which == 0 ? op->GetEdgeCount(db) : op->GetMeshCount(db), 0);
            } else if (used <= k) {
                finished = true;
            }
            for (int32_t i = 0; i < op->GetPolygonCount(db); ++i) EXPECT_EQ(op->GetPolygon(db, i)->meshUsed, 0);
            char message[256];
            EXPECT_TRUE(vz::check_database(db, message, sizeof message)) << message;
            DestroyDatabase(&db);
        }
        EXPECT_TRUE(finished);
    }
}
