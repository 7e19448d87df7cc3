/*
 * Checks the list of layers on a handle and what depends on the current one: pivot, bounds, parent
 * and polygon sets. Adding a layer makes it current, and the calls that follow work on it until
 * another is selected. Each layer keeps one polygon set per type; selecting a type stores the
 * active set and loads the other. The last test fills layers with data of many kinds and frees
 * them together.
 */
#include <cstring>
#include <string>
#include <vector>

#include "support/db_fixture.h"

using LayersTest = DbTest;

TEST_F(LayersTest, AddLayerNumbersAndMakesCurrent) {
    Layer *first = op->AddLayer(db, "first");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->index, 0);
    EXPECT_EQ(first->number, 0);
    EXPECT_EQ(first->parent, -1);
    EXPECT_EQ(first->activeType, 0u);
    EXPECT_EQ(db->currentLayer, first);
    const uint32_t types[] = {VZ_ID_FACE, VZ_ID_CURV, VZ_ID_PTCH, VZ_ID_MBAL, VZ_ID_BONE};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(first->typeSlots[i].typeId, types[i]);

    first->number = 5;  // as a reader would
    Layer *second = op->AddLayer(db, nullptr);
    EXPECT_EQ(second->index, 1);
    // The index counts positions, but the number goes on from the one in use: 5 + 1 = 6.
    EXPECT_EQ(second->number, 6);
    EXPECT_STREQ(second->name, "");
    EXPECT_EQ(op->GetLayerCount(db), 2);
    EXPECT_EQ(op->GetLastLayer(db), second);
    EXPECT_EQ(op->GetNextLayer(db, nullptr), first);
    EXPECT_EQ(op->GetNextLayer(db, first), second);
    EXPECT_EQ(op->GetNextLayer(db, second), nullptr);

    std::string longName(300, 'n');
    Layer *third = op->AddLayer(db, longName.c_str());
    // An overlong name is cut to 255 characters and not refused.
    EXPECT_EQ(std::strlen(third->name), 255u);
}

TEST_F(LayersTest, CurrentLayerSelectionAndBounds) {
    EXPECT_EQ(op->SetCurrentLayer(db, 0), DB_ERR_PARAM);
    double pivot[3] = {1, 2, 3};
    EXPECT_EQ(op->SetLayerPivot(db, pivot), DB_ERR_PARAM);  // no current layer
    EXPECT_EQ(op->GetLayerBounds(db, pivot), DB_ERR_PARAM);
    char name[VZ_TEXT_SIZE];
    EXPECT_EQ(op->GetLayerParentName(db, name), DB_ERR_PARAM);
    // This call returns an index, so it reports failure as -1 and not as an error code.
    EXPECT_EQ(op->AddPoint(db, pivot), -1);

    Layer *a = op->AddLayer(db, "a");
    Layer *b = op->AddLayer(db, "b");
    EXPECT_EQ(op->SetCurrentLayer(db, 2), DB_ERR_PARAM);
    EXPECT_EQ(op->SetCurrentLayer(db, -1), DB_ERR_PARAM);
    // A refused selection leaves the current layer as it was.
    EXPECT_EQ(db->currentLayer, b);
    EXPECT_EQ(op->GetLayer(db, 0), a);
    EXPECT_EQ(op->GetLayer(db, 2), nullptr);
    // Looking a layer up does not select it.
    EXPECT_EQ(db->currentLayer, b);
    EXPECT_EQ(op->SetCurrentLayer(db, 0), DB_OK);
    EXPECT_EQ(db->currentLayer, a);

    EXPECT_EQ(op->SetLayerPivot(db, pivot), DB_OK);
    double out[6] = {};
    EXPECT_EQ(op->GetLayerPivot(db, out), DB_OK);
    EXPECT_EQ(out[2], 3.0);

    // No points: the bounds stay as they were.
    a->boundsMin[0] = 42;
    EXPECT_EQ(op->ComputeLayerBounds(db), DB_OK);
    EXPECT_EQ(a->boundsMin[0], 42);
    add_point(1, -2, 3);
    op->ComputeLayerBounds(db);
    op->GetLayerBounds(db, out);
    // The lowest x, y, z come first and the highest after them. With a single point both halves
    // are that point.
    EXPECT_EQ(std::vector<double>(out, out + 6), (std::vector<double>{1, -2, 3, 1, -2, 3}));
    add_point(-1, 5, 0);
    add_point(0, 0, 9);
    op->ComputeLayerBounds(db);
    op->GetLayerBounds(db, out);
    // With (1,-2,3), (-1,5,0) and (0,0,9), each axis is taken by itself: x runs from -1 to 1, y
    // from -2 to 5, z from 0 to 9. The corners of the box need not be points of the layer.
    EXPECT_EQ(std::vector<double>(out, out + 6), (std::vector<double>{-1, -2, 0, 1, 5, 9}));
}

TEST_F(LayersTest, ParentByName) {
    op->AddLayer(db, "root");
    op->AddLayer(db, "child");
    // The text is preset so that the empty result below proves the call wrote to it.
    char name[VZ_TEXT_SIZE] = "junk";
    EXPECT_EQ(op->SetLayerParentByName(db, "nobody"), DB_OK);
    // An unknown parent name is not an error; the layer simply has no parent, which is stored as
    // -1.
    EXPECT_EQ(db->currentLayer->parent, -1);
    EXPECT_EQ(op->GetLayerParentName(db, name), DB_OK);
    EXPECT_STREQ(name, "");
    EXPECT_EQ(op->SetLayerParentByName(db, "root"), DB_OK);
    EXPECT_EQ(db->currentLayer->parent, 0);
    EXPECT_EQ(op->GetLayerParentName(db, name), DB_OK);
    EXPECT_STREQ(name, "root");
    db->currentLayer->parent = 7;  // out of range, as a file may say
    EXPECT_EQ(op->GetLayerParentName(db, name), DB_OK);
    EXPECT_STREQ(name, "");
}

TEST_F(LayersTest, PolygonSetsSurviveSwitchingTypes) {
    Layer *layer = op->AddLayer(db, "l");
    EXPECT_EQ(op->StorePolygonType(db), DB_OK);  // activeType 0: nothing stored
    EXPECT_EQ(layer->typeSlots[0].polygons, nullptr);
    for (int i = 0; i < 4; ++i) add_point(i, i * i, 0);
    const int32_t tri[3] = {0, 1, 2};
    const int32_t line[2] = {1, 3};

    EXPECT_EQ(op->SelectPolygonType(db, VZ_ID_FACE), DB_OK);
    op->AddPolygon(db, 3, tri, "Skin");
    op->AddPolygon(db, 3, tri, nullptr);
    // This stores the two FACE polygons in their slot and starts with the empty CURV set. Points
    // belong to the layer and stay the same for both.
    op->SelectPolygonType(db, VZ_ID_CURV);
    EXPECT_EQ(op->GetPolygonCount(db), 0);
    op->AddPolygon(db, 2, line, "Wire");
    EXPECT_EQ(op->CountPolygonTagMaps(db, 0), 1);
    op->SelectPolygonType(db, VZ_ID_FACE);
    EXPECT_EQ(op->GetPolygonCount(db), 2);
    EXPECT_EQ(op->CountPolygonsWithSurface(db, "Skin"), 1);
    // Only the active set is counted, and the Wire polygon lies in the CURV set.
    EXPECT_EQ(op->CountPolygonsWithSurface(db, "Wire"), 0);
    op->SelectPolygonType(db, VZ_ID_CURV);
    EXPECT_EQ(op->GetPolygonCount(db), 1);
    EXPECT_EQ(op->CountPolygonsWithSurface(db, "Wire"), 1);

    op->SelectPolygonType(db, VZ_ID4('X', 'X', 'X', 'X'));  // unknown: FACE
    EXPECT_EQ(layer->activeType, VZ_ID_FACE);
    // The two polygons are back, so the fallback loads the FACE set and does not merely change the
    // type field.
    EXPECT_EQ(op->GetPolygonCount(db), 2);
}

TEST_F(LayersTest, PolygonTypeIteration) {
    std::vector<uint32_t> seen;
    // A type of 0 both starts the walk and ends it. No layer is needed, as the order of types is
    // fixed.
    for (uint32_t t = op->GetNextPolygonType(db, 0); t; t = op->GetNextPolygonType(db, t)) seen.push_back(t);
    EXPECT_EQ(seen, (std::vector<uint32_t>{VZ_ID_FACE, VZ_ID_CURV, VZ_ID_PTCH, VZ_ID_MBAL, VZ_ID_BONE}));
    EXPECT_EQ(op->GetNextPolygonType(db, VZ_ID_BONE), 0u);
    // SURF is no polygon type, so the walk ends at once, just as it does after the last type.
    EXPECT_EQ(op->GetNextPolygonType(db, VZ_ID_SURF), 0u);
}

TEST_F(LayersTest, FreeLayersReleasesEverything) {
    op->AddLayer(db, "a");
    make_grid(4, 4, "Skin");
    op->AddVmap(db, VZ_ID_TXUV, "uv", 2);
    op->AddVmad(db, VZ_ID_TXUV, "uv", 2);
    const float uv[2] = {0.5f, 0.5f};
    op->SetVmapValue(db, 0, 3, uv);
    op->SetVmadValue(db, 0, 3, 1, uv);
    op->SelectPolygonType(db, VZ_ID_PTCH);
    const int32_t quad[4] = {0, 1, 5, 4};
    op->AddPolygon(db, 4, quad, "Patch");
    // Corner lists on a polygon of the set that is not active at the end,
    // and on one of the first set: the sanitizer run sees each freed once.
    const int32_t corners[4] = {0, 0, 0, 0};
    // One entry goes into each pool so that index 0, used by all the corner lists, names something
    // that exists.
    op->AddNormal(db, std::vector<double>{0, 0, 1}.data());
    op->AddColor(db, 1, 1, 1, 1);
    op->AddMap(db, 0, 0, 0);
    EXPECT_EQ(op->SetPolygonNormalIndices(db, 0, 4, corners), DB_OK);
    EXPECT_EQ(op->SetPolygonColorIndices(db, 0, 4, corners), DB_OK);
    ASSERT_NE(op->SelectPolygonMapList(db, 0, 1, 0), nullptr);
    EXPECT_EQ(op->SetPolygonMapIndices(db, 0, 4, corners), DB_OK);
    op->SelectPolygonType(db, VZ_ID_FACE);
    EXPECT_EQ(op->SetPolygonNormalIndices(db, 2, 4, corners), DB_OK);
    ASSERT_NE(op->SelectPolygonMapList(db, 2, 1, 0), nullptr);
    EXPECT_EQ(op->SetPolygonMapIndices(db, 2, 4, corners), DB_OK);
    // Going back to PTCH puts the FACE set with its corner lists into storage, so the layer is
    // freed with lists in both the active and a stored set.
    op->SelectPolygonType(db, VZ_ID_PTCH);
    // The second layer becomes current, so the first one has to be freed while it is not.
    op->AddLayer(db, "b");
    add_point(0, 0, 0);
    op->BuildPointLinks(db);
    op->AddNormal(db, std::vector<double>{0, 0, 1}.data());
    op->AddColor(db, 1, 1, 1, 1);
    op->AddMap(db, 0, 0, 0);
    EXPECT_EQ(op->FreeLayers(db), DB_OK);
    EXPECT_EQ(op->GetLayerCount(db), 0);
    EXPECT_EQ(op->GetNextLayer(db, nullptr), nullptr);
    EXPECT_EQ(db->currentLayer, nullptr);
    // With no current layer the count is 0 and not an error.
    EXPECT_EQ(op->GetPointCount(db), 0);
    // The handle stays usable.
    EXPECT_NE(op->AddLayer(db, "again"), nullptr);
    // Numbering of positions starts over once the list is empty.
    EXPECT_EQ(db->currentLayer->index, 0);
}
