// Scene nodes, shapes and transforms: group membership, picking through
// groups, transforms and both cameras, the plane and convex hit tests, and
// which renderer operations the transforms call.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "ZelSceneTestSupport.h"

namespace {

using scenetest::MakeRect;
using scenetest::RectNode;

class SceneNodeTest : public scenetest::SceneFixture
{
protected:
    // A scene of the window's pixel size, rendered once so that its visible
    // extents are known.
    void SetUp() override
    {
        SceneFixture::SetUp();
        ASSERT_TRUE(MakeScene(nullptr));
        RenderPicture();
    }
    // Window pixel (x, y) is scene (x - 160, 120 - y).
    bool Pick(int x, int y) { return ZelScenePick(&scene_, x, y, &argument_) != 0; }
    int argument_ = 0;
};

TEST_F(SceneNodeTest, GroupKeepsOneEntryPerIdAndRemovesOnlyItsOwnNode)
{
    RectNode a, impostor;
    MakeRect(&a, 0, 0, 10, 10, 1, 2, 3);
    MakeRect(&impostor, 0, 0, 10, 10, 1, 2, 3);
    impostor.header.id = a.header.id;
    EXPECT_GT(impostor.header.id, 0u);
    ZelSceneGroup group;
    ASSERT_NE(ZelSceneGroupConstruct(&group, ZelAllocatorGetDefault()), nullptr);
    EXPECT_TRUE(ZelSceneGroupAddNode(&group, &a.header));
    EXPECT_FALSE(ZelSceneGroupAddNode(&group, &a.header));
    EXPECT_FALSE(ZelSceneGroupAddNode(&group, &impostor.header));
    ZelSceneGroupRemoveNode(&group, &impostor.header);
    EXPECT_EQ(ZelUnordered_ZelUint__ZelVoidPtrSize(&group.children), 1u);
    ASSERT_EQ(group.list.next->child, &a.header);
    EXPECT_EQ(group.list.next->next, &group.list);
    ZelSceneGroupRemoveNode(&group, &a.header);
    EXPECT_EQ(ZelUnordered_ZelUint__ZelVoidPtrSize(&group.children), 0u);
    EXPECT_EQ(group.list.next, &group.list);
    ZelSceneGroupDestruct(&group);
    ZelSceneNodeDestruct(&a.header);
    ZelSceneNodeDestruct(&impostor.header);
}

TEST_F(SceneNodeTest, NodeIdsAreUniqueAcrossThreads)
{
    std::vector<ZelUint32> ids[4];
    std::vector<std::thread> threads;
    for (auto &list : ids)
        threads.emplace_back([&list] {
            for (int i = 0; i < 1000; ++i) {
                ZelSceneNode node;
                ZelSceneNodeConstruct(&node, &scenetest::kRectOps);
                list.push_back(node.id);
                ZelSceneNodeDestruct(&node);
            }
        });
    for (auto &t : threads)
        t.join();
    std::vector<ZelUint32> all;
    for (auto &list : ids)
        all.insert(all.end(), list.begin(), list.end());
    std::sort(all.begin(), all.end());
    EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
}

TEST_F(SceneNodeTest, PicksEdgesNearestNodesAndSkipsHiddenOnes)
{
    RectNode back, front, same;
    MakeRect(&back, -50, -40, 50, 40, 0, 0, 0, 0);
    MakeRect(&front, 0, 0, 100, 80, 0, 0, 0, 1);  // nearer the camera at z = 10
    MakeRect(&same, 0, 0, 100, 80, 0, 0, 0, 1);   // same distance, later
    ASSERT_TRUE(ZelSceneGroupAddNode(&scene_.root, &back.header));
    ASSERT_TRUE(ZelSceneGroupAddNode(&scene_.root, &front.header));
    ASSERT_TRUE(ZelSceneGroupAddNode(&scene_.root, &same.header));

    const struct
    {
        const char *name;
        int x, y;
        RectNode *expected;  // null: nothing picked
    } cases[] = {
        {"left edge", 110, 100, &back},    // scene (-50, 20)
        {"top edge", 130, 80, &back},      // scene (-30, 40)
        {"just outside", 109, 100, nullptr},
        {"overlap goes to the nearer", 170, 110, &front},  // scene (10, 10)
        {"front's bottom-right corner", 260, 120, &front},  // scene (100, 0)
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        back.picked = front.picked = same.picked = 0;
        EXPECT_EQ(Pick(c.x, c.y), c.expected != nullptr);
        for (RectNode *n : {&back, &front, &same})
            EXPECT_EQ(n->picked, n == c.expected ? 1 : 0);
    }
    EXPECT_EQ(front.pickArgument, &argument_);
    EXPECT_EQ(front.pickUserData, this);

    ZelSceneNodeSetVisible(&front.header, ZEL_FALSE);
    front.picked = same.picked = 0;
    EXPECT_TRUE(Pick(170, 110));
    EXPECT_EQ(front.picked, 0);
    EXPECT_EQ(same.picked, 1);
    ZelSceneNodeSetPickable(&same.header, ZEL_FALSE);
    back.picked = 0;
    EXPECT_TRUE(Pick(170, 110));
    EXPECT_EQ(back.picked, 1);
    ZelSceneNodeSetPickable(&back.header, ZEL_FALSE);
    EXPECT_FALSE(Pick(170, 110));
    ZelSceneNodeSetPickable(&scene_.root.header, ZEL_FALSE);
    ZelSceneNodeSetPickable(&back.header, ZEL_TRUE);
    EXPECT_FALSE(Pick(170, 110));

    for (RectNode *n : {&back, &front, &same}) {
        ZelSceneGroupRemoveNode(&scene_.root, &n->header);
        ZelSceneNodeDestruct(&n->header);
    }
}

TEST_F(SceneNodeTest, RaysPassThroughTransformsAndNestedGroups)
{
    // A group moved right by 100 holding a node turned a quarter about z.
    const double shift[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1}, quarterTurn[9] = {0, 1, 0, -1, 0, 0, 0, 0, 1};
    ZelSceneTransform move, turn;
    ASSERT_NE(ZelSceneMatrixTransformConstruct(&move, 100, 0, 0, shift, ZelAllocatorGetDefault()), nullptr);
    ASSERT_NE(ZelSceneMatrixTransformConstruct(&turn, 0, 0, 0, quarterTurn, ZelAllocatorGetDefault()), nullptr);
    ZelSceneGroup group;
    ASSERT_NE(ZelSceneGroupConstruct(&group, ZelAllocatorGetDefault()), nullptr);
    ZelSceneNodeSetTransform(&group.header, &move);
    RectNode node;
    MakeRect(&node, 10, 10, 60, 30, 0, 0, 0);  // turned: x in -30..-10, y in 10..60
    ZelSceneNodeSetTransform(&node.header, &turn);
    ASSERT_TRUE(ZelSceneGroupAddNode(&group, &node.header));
    ASSERT_TRUE(ZelSceneGroupAddNode(&scene_.root, &group.header));
    // After the move: x in 70..90, so pixels 230..250; y 10..60, rows 60..110.
    EXPECT_TRUE(Pick(240, 80));
    EXPECT_TRUE(Pick(230, 110));
    EXPECT_FALSE(Pick(229, 80));
    EXPECT_FALSE(Pick(240, 111));
    EXPECT_EQ(node.picked, 2);

    // A rotation set to 0 maps rays unchanged.
    ZelSceneTransform rotation;
    ASSERT_NE(ZelSceneRotationConstruct(&rotation, 0, 0, 0, 0, 0, 1, ZelAllocatorGetDefault()), nullptr);
    ZelSceneNodeSetTransform(&node.header, &rotation);
    ZelSceneRotationSetAngle(&rotation, 0);
    EXPECT_TRUE(Pick(270, 100));  // untransformed node: x 110..160, y 10..30
    ZelSceneRotationSetAngle(&rotation, 90);
    EXPECT_TRUE(Pick(240, 80));
    EXPECT_FALSE(Pick(270, 100));

    ZelSceneGroupRemoveNode(&scene_.root, &group.header);
    ZelSceneGroupRemoveNode(&group, &node.header);
    ZelSceneGroupDestruct(&group);
    ZelSceneNodeDestruct(&node.header);
    ZelSceneMatrixTransformDestruct(&move);
    ZelSceneMatrixTransformDestruct(&turn);
    ZelSceneRotationDestruct(&rotation);
}

TEST_F(SceneNodeTest, PerspectiveCameraAndCameraTransformCarryTheRay)
{
    // Near 1, far 10: a point on the plane z = -5 is seen five times nearer
    // the centre than it is.
    ZelSceneSetPerspective(&scene_, 320, 240, 1, 10, ZEL_TRUE);
    RenderPicture();
    RectNode node;
    MakeRect(&node, 100, 0, 200, 50, 0, 0, 0, -5);
    ASSERT_TRUE(ZelSceneGroupAddNode(&scene_.root, &node.header));
    EXPECT_TRUE(Pick(190, 115));   // scene (30, 5) -> (150, 25)
    EXPECT_FALSE(Pick(170, 115));  // (10, 5) -> (50, 25)
    EXPECT_TRUE(Pick(180, 120));   // the corner (100, 0) exactly

    // A camera transform at (0, 0, 3) looking down -z moves the world by -3
    // in z: the plane z = -5 is then at -8, seen eight times nearer.
    ZelSceneTransform camera;
    ASSERT_NE(ZelSceneCameraConstruct(&camera, 0, 0, 3, 0, 0, 0, 0, 1, 0, ZelAllocatorGetDefault()), nullptr);
    ZelSceneNodeSetTransform(&node.header, &camera);
    node.picked = 0;
    EXPECT_TRUE(Pick(180, 117));   // (20, 3) -> (160, 24)
    EXPECT_FALSE(Pick(190, 115));  // (30, 5) -> (240, 40)
    EXPECT_EQ(node.picked, 1);
    ZelSceneGroupRemoveNode(&scene_.root, &node.header);
    ZelSceneNodeDestruct(&node.header);
    ZelSceneCameraDestruct(&camera);
}

// Picks through chains of groups `depth` levels deep and prints whether the
// leaf at the bottom was found.
void ReportDeepPicks(ZelScene *scene)
{
    for (int depth : {64, 65}) {
        std::vector<ZelSceneGroup> groups(depth - 1);
        ZelSceneGroup *parent = &scene->root;
        for (ZelSceneGroup &g : groups) {
            if (ZelSceneGroupConstruct(&g, ZelAllocatorGetDefault()) == nullptr ||
                !ZelSceneGroupAddNode(parent, &g.header))
                std::_Exit(1);
            parent = &g;
        }
        RectNode leaf;
        MakeRect(&leaf, -10, -10, 10, 10, 0, 0, 0);
        if (!ZelSceneGroupAddNode(parent, &leaf.header))
            std::_Exit(1);
        const int found = ZelScenePick(scene, 160, 120, nullptr);
        std::fprintf(stderr, "depth %d: %d %d\n", depth, found, leaf.picked);
        ZelSceneGroupRemoveNode(&scene->root, &groups[0].header);
    }
    std::fflush(stderr);
    std::_Exit(0);
}

TEST_F(SceneNodeTest, PickingStopsAtTheIdPathsLastLevel)
{
    // The id path holds 64 ids: a leaf 64 levels below the root is found,
    // one 65 levels below is out of reach. Such a pick holds one group lock
    // per level, more than the thread sanitizer's deadlock detector can
    // follow, so it runs in a child process (started afresh) without that
    // detector; nothing else changes there.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const char *old = std::getenv("TSAN_OPTIONS");
    const std::string saved = old != nullptr ? old : "";
    setenv("TSAN_OPTIONS", (saved + ":detect_deadlocks=0").c_str(), 1);
    EXPECT_EXIT(ReportDeepPicks(&scene_), ::testing::ExitedWithCode(0), "depth 64: 1 1\ndepth 65: 0 0\n");
    if (old != nullptr)
        setenv("TSAN_OPTIONS", saved.c_str(), 1);
    else
        unsetenv("TSAN_OPTIONS");
}

TEST(ZelSceneShape, ConvexHitTestTable)
{
    const float ccw[8] = {0, 0, 1, 0, 1, 1, 0, 1};
    const float cw[8] = {0, 0, 0, 1, 1, 1, 1, 0};
    const float triangle[6] = {0, 0, 1, 0, 0.5f, 1};
    const struct
    {
        const char *name;
        const float *vertices;
        ZelUint32 count;
        float u, v;
        bool hit;
    } cases[] = {
        {"inside", ccw, 4, 0.5f, 0.5f, true},
        {"on an edge", ccw, 4, 1.0f, 0.5f, true},
        {"on a corner", ccw, 4, 0.0f, 0.0f, true},
        {"just outside", ccw, 4, 1.001f, 0.5f, false},
        {"clockwise, inside", cw, 4, 0.5f, 0.5f, false},
        {"clockwise, on an edge", cw, 4, 0.0f, 0.5f, false},
        {"triangle apex side", triangle, 3, 0.2f, 0.5f, false},
        {"triangle inside", triangle, 3, 0.5f, 0.5f, true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ZelSceneConvexHitTest(c.vertices, c.count, c.u, c.v) != 0, c.hit) << c.name;

    const double square[8] = {0, 0, 1, 0, 1, 1, 0, 1};
    ZelScenePolygon polygon;
    ASSERT_NE(ZelScenePolygonConstruct(&polygon, 4, square, ZelAllocatorGetDefault()), nullptr);
    EXPECT_TRUE(polygon.shape.ops->hitTest(&polygon.shape, 0.5f, 1.0f));
    EXPECT_FALSE(polygon.shape.ops->hitTest(&polygon.shape, 0.5f, 1.01f));
    ZelScenePolygonDestruct(&polygon);

    // Two triangles of a mesh: the square's lower right and upper left.
    const ZelUint32 indices[6] = {0, 1, 2, 0, 2, 3};
    ZelSceneMesh mesh;
    ASSERT_NE(ZelSceneMeshConstruct(&mesh, square, indices, nullptr, 2, ZelAllocatorGetDefault()), nullptr);
    EXPECT_EQ(mesh.vertexCount, 4u);
    EXPECT_TRUE(mesh.shape.ops->hitTest(&mesh.shape, 0.8f, 0.2f));
    EXPECT_TRUE(mesh.shape.ops->hitTest(&mesh.shape, 0.2f, 0.8f));
    EXPECT_FALSE(mesh.shape.ops->hitTest(&mesh.shape, 1.2f, 0.5f));
    ZelSceneMeshDestruct(&mesh);
    const ZelUint32 tooLarge[3] = {0, 1, 70000};
    EXPECT_EQ(ZelSceneMeshConstruct(&mesh, square, tooLarge, nullptr, 1, ZelAllocatorGetDefault()), nullptr);
}

TEST(ZelSceneShape, BorderedRectangleCorners)
{
    ZelSceneBorderedRect rect;
    ZelSceneBorderedRectConstruct(&rect, 100, 80, 10);
    const float expected[16] = {0, 0, 100, 0, 100, 80, 0, 80, 10, 10, 90, 10, 90, 70, 10, 70};
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(rect.vertices[i], expected[i]) << i;
    // Border width 0: the inner corners are the outer ones.
    ZelSceneBorderedRectConstruct(&rect, 100, 80, 0);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(rect.vertices[i], rect.vertices[8 + i]) << i;
}

// Counts the matrix operations the transforms call, forwarding to the real
// OpenGL 2.0 operations.
int g_pushes = 0, g_pushMultiplies = 0;
const ZelSceneRendererOps *g_real = nullptr;
void CountPush(ZelOpenGlScene *r)
{
    ++g_pushes;
    g_real->pushMatrix(r);
}
void CountPushMultiply(ZelOpenGlScene *r, const float *m)
{
    ++g_pushMultiplies;
    g_real->pushMultMatrix(r, m);
}

TEST_F(SceneNodeTest, RotationOfZeroDrawsWithoutMultiplying)
{
    ZelSceneTransform rotation;
    ASSERT_NE(ZelSceneRotationConstruct(&rotation, 5, 5, 0, 0, 0, 1, ZelAllocatorGetDefault()), nullptr);
    RectNode node;
    MakeRect(&node, 0, 0, 10, 10, 255, 255, 255);
    ZelSceneNodeSetTransform(&node.header, &rotation);
    ASSERT_TRUE(ZelSceneGroupAddNode(&scene_.root, &node.header));
    g_real = scene_.renderer->ops;
    ZelSceneRendererOps counting = *g_real;
    counting.pushMatrix = CountPush;
    counting.pushMultMatrix = CountPushMultiply;
    scene_.renderer->ops = &counting;
    g_pushes = g_pushMultiplies = 0;
    ZelSceneRotationSetAngle(&rotation, 0);
    RenderPicture();
    EXPECT_EQ(g_pushes, 1);
    EXPECT_EQ(g_pushMultiplies, 0);
    ZelSceneRotationSetAngle(&rotation, 45);
    RenderPicture();
    EXPECT_EQ(g_pushes, 1);
    EXPECT_EQ(g_pushMultiplies, 1);
    scene_.renderer->ops = g_real;
    ZelSceneGroupRemoveNode(&scene_.root, &node.header);
    ZelSceneNodeDestruct(&node.header);
    ZelSceneRotationDestruct(&rotation);
}

}  // namespace
