// A fixed amount of processor work with ordinary shapes: recursion, loops,
// allocation and a few dozen methods, so that stack walks cost what they
// cost in real programs.
import java.util.ArrayList;
import java.util.List;

public class CpuBound {
    static int queens(int n, int row, int cols, int d1, int d2) {
        if (row == n) {
            return 1;
        }
        int count = 0;
        int free = ~(cols | d1 | d2) & ((1 << n) - 1);
        while (free != 0) {
            int bit = free & -free;
            free -= bit;
            count += queens(n, row + 1, cols | bit, (d1 | bit) << 1, (d2 | bit) >> 1);
        }
        return count;
    }

    static long sortRound(long seed, int size) {
        List<Long> values = new ArrayList<>(size);
        for (int i = 0; i < size; i++) {
            seed = seed * 6364136223846793005L + 1442695040888963407L;
            values.add(seed >>> 20);
        }
        values.sort(null);
        return values.get(size / 2);
    }

    public static void main(String[] args) {
        int rounds = args.length > 0 ? Integer.parseInt(args[0]) : 12;
        long check = 0;
        for (int r = 0; r < rounds; r++) {
            check += queens(11, 0, 0, 0, 0);
            check += sortRound(r, 200000);
        }
        System.out.println("CpuBound " + check);
    }
}
