#include "fuzz_pack.hpp"

#include <string>
#include <vector>

namespace fuzz_support {

const lexicon::Lexicon& fuzz_pack() {
  static const lexicon::Lexicon lex = [] {
    const std::vector<std::string> zh = {
        "我\t255\two\tr",
        "们\t200\tmen",
        "我们\t240\two'men\tr",
        "的\t255\tde/di\tu",
        "得\t200\tde/dei",
        "地\t200\tdi/de",
        "是\t252\tshi\tv",
        "事\t200\tshi",
        "十\t200\tshi\tm",
        "时\t200\tshi",
        "实\t180\tshi",
        "施\t150\tshi",
        "四\t200\tsi\tm",
        "事实\t150\tshi'shi\tn",
        "实施\t130\tshi'shi\tv",
        "时事\t110\tshi'shi\tn",
        "在\t250\tzai\tp",
        "再\t200\tzai\td",
        "行\t150\txing/hang",
        "银\t120\tyin",
        "银行\t160\tyin'hang\tn",
        "一\t255\tyi\tm",
        "二\t200\ter\tm",
        "三\t200\tsan\tm",
        "五\t200\twu\tm",
        "百\t180\tbai\tm",
        "千\t170\tqian\tm",
        "万\t170\twan\tm",
        "点\t200\tdian",
        "个\t220\tge\tq",
        "这\t230\tzhe\tr",
        "那\t220\tna\tr",
        "那个\t200\tna'ge\tr",
        "这个\t210\tzhe'ge\tr",
        "就\t230\tjiu\td",
        "就是\t200\tjiu'shi\td",
        "然\t150\tran",
        "后\t200\thou",
        "然后\t190\tran'hou\tc",
        "数\t180\tshu",
        "据\t150\tju",
        "库\t100\tku",
        "数据\t170\tshu'ju\tn",
        "数据库\t150\tshu'ju'ku\tn",
        "服\t150\tfu",
        "务\t150\twu",
        "器\t150\tqi",
        "服务\t160\tfu'wu\tvn",
        "服务器\t150\tfu'wu'qi\tn",
        "语\t150\tyu",
        "音\t150\tyin",
        "语音\t150\tyu'yin\tn",
        "识\t150\tshi",
        "别\t180\tbie",
        "识别\t150\tshi'bie\tv",
        "今\t150\tjin",
        "天\t220\ttian",
        "今天\t200\tjin'tian\tt",
        "气\t180\tqi",
        "天气\t180\ttian'qi\tn",
        "不\t255\tbu\td",
        "错\t180\tcuo",
        "不错\t180\tbu'cuo\ta",
        "不是\t200\tbu'shi",
        "是不是\t120\tshi'bu'shi",
        "嗯\t100\ten\te",
        "呃\t90\te\te",
        "啊\t150\ta",
        "呀\t120\tya",
        "哈\t120\tha",
        "哈哈\t110\tha'ha",
        "好\t230\thao\ta",
        "中\t230\tzhong",
        "国\t220\tguo",
        "中国\t200\tzhong'guo\tns",
        "张\t150\tzhang",
        "珊\t60\tshan",
        "山\t150\tshan",
        "迭\t80\tdie",
        "代\t150\tdai",
        "迭代\t100\tdie'dai\tv",
        "覆\t80\tfu",
        "盖\t120\tgai",
        "律\t80\tlv",
        "率\t120\tlv/shuai",
        "覆盖率\t100\tfu'gai'lv\tn",
        "谢\t150\txie",
        "谢谢\t200\txie'xie",
        "想\t200\txiang",
        "去\t220\tqu",
        "他\t230\tta\tr",
        "说\t230\tshuo\tv",
        "年\t200\tnian",
        "月\t200\tyue",
        "号\t150\thao",
        "零\t150\tling\tm",
        "两\t180\tliang\tm",
        "半\t150\tban\tm",
        "百分之\t150\tbai'fen'zhi",
        "分\t180\tfen",
        "之\t180\tzhi",
        "块\t150\tkuai\tq",
        "钱\t150\tqian\tn",
        "块钱\t120\tkuai'qian",
    };
    const std::vector<std::string> en = {"the\t255",     "open\t200",  "test\t150",  "github\t100",
                                         "version\t120", "hello\t130", "world\t130", "data\t120",
                                         "server\t110",  "api\t140",   "chat\t120",  "model\t110"};
    lexicon::Lexicon l;
    lexicon::add_zh_lines(l, zh);
    lexicon::add_en_lines(l, en);
    const lexicon::BiasCore bias =
        lexicon::parse_bias_core("OpenAI\nChatGPT\nGitHub\nVoxQuill\nopen ai=OpenAI\nchat gpt=ChatGPT\n");
    l.bias_terms = bias.terms;
    l.builtin_rules = bias.rules;
    l.disfluency_enabled = true;
    return l;
  }();
  return lex;
}

}  // namespace fuzz_support
